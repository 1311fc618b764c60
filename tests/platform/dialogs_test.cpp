// The settings dialog and the about box, driven as a user would.
#include "app/about_dlg.h"
#include "convert/encoder_install.h"
#include "convert/settings_dlg.h"
#include "platform/dialog_builder.h"
#include "util/system_helpers.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kCombos[] = {1023, 1026, 1024, 1025, 1027};  // preset, codec, resolution, bitrate, frame

struct Shown {
    bool flvChecked;
    bool deviceChecked;
    QStringList texts;     // the five combos' current texts
    QList<bool> enabled;   // the five combos
};

Shown Read(const CSettingsDlg& dlg)
{
    Shown s{GetDlgItemAs<QRadioButton>(&dlg, 1021)->isChecked(),
            GetDlgItemAs<QRadioButton>(&dlg, 1022)->isChecked(), {}, {}};
    for (int id : kCombos) {
        auto* combo = GetDlgItemAs<QComboBox>(&dlg, id);
        s.texts << combo->currentText();
        s.enabled << combo->isEnabled();
    }
    return s;
}

// PATH without the encoder, for the lifetime of the object.
class EncoderHidden {
public:
    EncoderHidden() : m_old(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        setenv("PATH", m_empty.path().toUtf8().constData(), 1);
    }
    ~EncoderHidden() { setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
    QTemporaryDir m_empty;
};

}  // namespace

TEST(SettingsDlg, OpeningShowsTheOptionsWithPresetsForced)
{
    struct Case {
        const char* name;
        EncodeOptions options;
        QStringList texts;
        QList<bool> enabled;
        EncodeOptions stored;  // after "적용" right away
    } cases[] = {
        {"defaults: Z10 forces its values over the stored 400 Kbps / 23 fps",
         {1, 0, 0, 2, 3, 1},
         {"Z10", "XVID", "320 x 240", "300 Kbps", "15 fps"},
         {true, false, false, false, false},
         {1, 0, 0, 2, 4, 2}},
        {"PDA - 기본", {1, 4, 1, 0, 0, 0},
         {"PDA - 기본", "XVID", "320 x 240", "300 Kbps", "15 fps"},
         {true, false, false, false, false},
         {1, 4, 0, 2, 4, 2}},
        {"user-defined keeps its values and enables all", {1, 6, 1, 1, 5, 3},
         {"사용자 정의", "OpenDivx", "480 x 272", "200 Kbps", "7 fps"},
         {true, true, true, true, true},
         {1, 6, 1, 1, 5, 3}},
        {"FLV: all disabled, forced values still stored", {0, 2, 0, 0, 0, 0},
         {"razidu dezu", "OpenDivx", "320 x 240", "400 Kbps", "23 fps"},
         {false, false, false, false, false},
         {0, 2, 1, 2, 3, 1}},
        {"FLV and user-defined: all disabled", {0, 6, 0, 3, 0, 2},
         {"사용자 정의", "XVID", "128 x 128", "700 Kbps", "15 fps"},
         {false, false, false, false, false},
         {0, 6, 0, 3, 0, 2}},
        {"hand-edited preset out of range: nothing forced", {1, 9, 0, 1, 2, 0},
         {"", "XVID", "480 x 272", "500 Kbps", "30 fps"},
         {true, true, true, true, true},
         {1, -1, 0, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodeOptions options = c.options;
        CSettingsDlg dlg(options);
        dlg.OnInitDialog();
        const Shown s = Read(dlg);
        EXPECT_EQ(s.flvChecked, c.options.fileType == 0);
        EXPECT_EQ(s.deviceChecked, c.options.fileType == 1);
        EXPECT_EQ(s.texts, c.texts);
        EXPECT_EQ(s.enabled, c.enabled);
        EXPECT_EQ(options, c.options);  // nothing stored before "적용"
        GetDlgItemAs<QPushButton>(&dlg, IDOK)->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(options, c.stored);
    }
}

TEST(SettingsDlg, CombosHoldTheTablesInOrder)
{
    EncodeOptions options;
    CSettingsDlg dlg(options);
    dlg.OnInitDialog();
    dlg.OnInitDialog();  // opening twice does not double the lists
    auto items = [&](int id) {
        QStringList list;
        auto* combo = GetDlgItemAs<QComboBox>(&dlg, id);
        for (int i = 0; i < combo->count(); ++i)
            list << combo->itemText(i);
        return list;
    };
    EXPECT_EQ(items(1023), QStringList({"Z10", "D10", "razidu dezu", "PDA - 저화질", "PDA - 기본",
                                        "PDA - 고화질", "사용자 정의", "스마트폰 (MP4)"}));
    EXPECT_EQ(items(1026), QStringList({"XVID", "OpenDivx"}));
    EXPECT_EQ(items(1024), QStringList({"640 x 480", "480 x 272", "320 x 240", "128 x 128"}));
    EXPECT_EQ(items(1025), QStringList({"700 Kbps", "600 Kbps", "500 Kbps", "400 Kbps", "300 Kbps",
                                        "200 Kbps"}));
    EXPECT_EQ(items(1027), QStringList({"30 fps", "23 fps", "15 fps", "7 fps"}));
}

TEST(SettingsDlg, UserDefinedAfterAPresetStartsFromItsValues)
{
    EncodeOptions options{1, 2, 0, 0, 0, 0};  // razidu dezu
    CSettingsDlg dlg(options);
    dlg.OnInitDialog();
    dlg.show();
    auto* preset = GetDlgItemAs<QComboBox>(&dlg, 1023);
    QTest::keyClick(preset, Qt::Key_End);  // the user picks "사용자 정의", next to last
    QTest::keyClick(preset, Qt::Key_Up);
    Shown s = Read(dlg);
    EXPECT_EQ(s.texts, QStringList({"사용자 정의", "OpenDivx", "320 x 240", "400 Kbps", "23 fps"}));
    EXPECT_EQ(s.enabled, QList<bool>({true, true, true, true, true}));

    // Picking a preset again forces and locks.
    QTest::keyClick(preset, Qt::Key_Home);
    s = Read(dlg);
    EXPECT_EQ(s.texts, QStringList({"Z10", "XVID", "320 x 240", "300 Kbps", "15 fps"}));
    EXPECT_EQ(s.enabled, QList<bool>({true, false, false, false, false}));
}

TEST(SettingsDlg, SmartphonePresetShowsItsValuesLikeTheOthers)
{
    auto shownTexts = [](const CSettingsDlg& dlg) {
        QStringList texts;
        for (int id : {1026, 1024, 1025, 1027}) {
            auto* combo = GetDlgItemAs<QComboBox>(&dlg, id);
            texts << (combo->currentIndex() < 0 ? combo->placeholderText() : combo->currentText());
        }
        return texts;
    };
    const QStringList phone = {"H.264 / AAC", "1280 x 720 이내", "1500 Kbps", "원본 그대로"};

    // Opening on it: the four boxes disabled, showing its values; "적용" keeps the stored
    // indices, which none of its values has.
    EncodeOptions options{1, PRESET_SMARTPHONE, 1, 1, 5, 3};
    CSettingsDlg dlg(options);
    dlg.OnInitDialog();
    dlg.show();
    EXPECT_EQ(Read(dlg).texts.at(0), "스마트폰 (MP4)");
    EXPECT_EQ(shownTexts(dlg), phone);
    EXPECT_EQ(Read(dlg).enabled, QList<bool>({true, false, false, false, false}));

    // Picked after "PDA - 기본", and then "사용자 정의": the user starts from the last forced
    // values, as after any preset.
    auto* preset = GetDlgItemAs<QComboBox>(&dlg, 1023);
    preset->setCurrentIndex(4);
    emit preset->activated(4);
    QTest::keyClick(preset, Qt::Key_End);
    EXPECT_EQ(shownTexts(dlg), phone);
    EXPECT_EQ(Read(dlg).enabled, QList<bool>({true, false, false, false, false}));
    QTest::keyClick(preset, Qt::Key_Up);
    EXPECT_EQ(Read(dlg).texts, QStringList({"사용자 정의", "XVID", "320 x 240", "300 Kbps", "15 fps"}));
    EXPECT_EQ(Read(dlg).enabled, QList<bool>({true, true, true, true, true}));
    QTest::keyClick(preset, Qt::Key_End);
    GetDlgItemAs<QPushButton>(&dlg, IDOK)->click();
    EXPECT_EQ(options, (EncodeOptions{1, PRESET_SMARTPHONE, 0, 2, 4, 2}));
}

TEST(SettingsDlg, CloseEscAndCloseBoxDiscard)
{
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        const EncodeOptions before{1, 6, 0, 2, 3, 1};
        EncodeOptions options = before;
        CSettingsDlg dlg(options);
        dlg.OnInitDialog();
        dlg.show();
        auto* codec = GetDlgItemAs<QComboBox>(&dlg, 1026);
        QTest::keyClick(codec, Qt::Key_Down);
        EXPECT_EQ(codec->currentText(), "OpenDivx");
        QTest::mouseClick(GetDlgItem(&dlg, 1021), Qt::LeftButton);
        if (how == 0)
            GetDlgItemAs<QPushButton>(&dlg, IDCANCEL)->click();
        else if (how == 1)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            dlg.close();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(options, before);
    }
}

TEST(SettingsDlg, UserChoicesUnderUserDefinedAreStored)
{
    EncodeOptions options{0, 6, 0, 2, 3, 1};
    CSettingsDlg dlg(options);
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(IsEncoderInstalled()) << "mencoder and pil.ttf are needed for the device option";
    QTest::mouseClick(GetDlgItem(&dlg, 1022), Qt::LeftButton);
    EXPECT_TRUE(GetDlgItemAs<QRadioButton>(&dlg, 1022)->isChecked());
    EXPECT_EQ(Read(dlg).enabled, QList<bool>({true, true, true, true, true}));
    QTest::keyClick(GetDlgItem(&dlg, 1026), Qt::Key_Down);  // OpenDivx
    QTest::keyClick(GetDlgItem(&dlg, 1025), Qt::Key_End);   // 200 Kbps
    QTest::keyClick(GetDlgItem(&dlg, 1027), Qt::Key_Home);  // 30 fps
    QTest::keyClick(&dlg, Qt::Key_Return);                  // default button "적용"
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(options, (EncodeOptions{1, 6, 1, 2, 5, 0}));
}

TEST(SettingsDlg, DeviceOptionRefusedWithoutTheEncoder)
{
    EncodeOptions options{0, 6, 0, 2, 3, 1};
    CSettingsDlg dlg(options);
    dlg.OnInitDialog();
    dlg.show();
    {
        EncoderHidden hidden;
        ASSERT_FALSE(IsEncoderInstalled());
        QTest::mouseClick(GetDlgItem(&dlg, 1022), Qt::LeftButton);
    }
    const Shown s = Read(dlg);
    EXPECT_TRUE(s.flvChecked);
    EXPECT_FALSE(s.deviceChecked);
    EXPECT_EQ(s.enabled, QList<bool>({false, false, false, false, false}));
    GetDlgItemAs<QPushButton>(&dlg, IDOK)->click();
    EXPECT_EQ(options.fileType, 0);
}

TEST(SettingsDlg, FlvChoiceDisablesEverything)
{
    EncodeOptions options{1, 6, 0, 2, 3, 1};
    CSettingsDlg dlg(options);
    dlg.OnInitDialog();
    dlg.show();
    QTest::mouseClick(GetDlgItem(&dlg, 1021), Qt::LeftButton);
    EXPECT_EQ(Read(dlg).enabled, QList<bool>({false, false, false, false, false}));
    QTest::mouseClick(GetDlgItem(&dlg, 1022), Qt::LeftButton);
    EXPECT_EQ(Read(dlg).enabled, QList<bool>({true, true, true, true, true}));
}

TEST(SettingsDlg, FileTypeComesFromConstructionOtherFieldsFromOpening)
{
    EncodeOptions options{1, 0, 0, 2, 3, 1};
    CSettingsDlg dlg(options);
    options.fileType = 0;  // changed between construction and opening
    options.preset = 6;
    options.codec = 1;
    dlg.OnInitDialog();
    const Shown s = Read(dlg);
    EXPECT_TRUE(s.deviceChecked);
    EXPECT_EQ(s.texts.at(0), "사용자 정의");
    EXPECT_EQ(s.texts.at(1), "OpenDivx");
}

TEST(SettingsDlg, DoModalRunsAndCloses)
{
    EncodeOptions options{1, 1, 0, 2, 3, 1};
    CSettingsDlg dlg(options);
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(Read(dlg).texts.at(2), "128 x 128");
        GetDlgItemAs<QPushButton>(&dlg, IDOK)->click();
    });
    EXPECT_EQ(dlg.DoModal(), QDialog::Accepted);
    EXPECT_EQ(options, (EncodeOptions{1, 1, 0, 3, 4, 2}));
}

TEST(AboutDlg, ShowsVersionAndClosesWithOkOrEsc)
{
    for (bool esc : {false, true}) {
        QWidget owner;
        owner.show();
        CAboutDlg dlg(&owner);
        EXPECT_EQ(dlg.m_version, "");
        EXPECT_EQ(dlg.windowTitle(), "Tovalin 정보");
        QTimer::singleShot(0, [&] {
            EXPECT_EQ(QApplication::activeModalWidget(), &dlg);  // the owner is blocked
            EXPECT_EQ(GetDlgItemAs<QLabel>(&dlg, 1024)->text(),
                      QString("Version : ") + QString::fromStdString(GetModuleVersionText()));
            if (esc)
                QTest::keyClick(&dlg, Qt::Key_Escape);
            else
                QTest::mouseClick(GetDlgItem(&dlg, IDOK), Qt::LeftButton);
        });
        const int result = dlg.DoModal();
        EXPECT_EQ(result, esc ? QDialog::Rejected : QDialog::Accepted);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.m_version.toStdString(), "Version : " + GetModuleVersionText());
        EXPECT_EQ(GetModuleVersionText().empty(), false);
    }
}
