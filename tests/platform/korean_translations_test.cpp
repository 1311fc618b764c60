// Qt's own texts read Korean under any system locale (this program runs under LANG=C).
#include "platform/korean_translations.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// Hangul and no Latin letter, once a mnemonic such as "(&C)" is taken out.
bool ReadsKorean(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    bool hangul = false;
    for (QChar c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            return false;
        hangul = hangul || (c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3);
    }
    return hangul;
}
}  // namespace

TEST(KoreanTranslations, StandardButtonsAndTheFolderChooserReadKorean)
{
    ASSERT_NE(QLocale::system().language(), QLocale::Korean) << "the test needs a non-Korean locale";
    ASSERT_TRUE(InstallKoreanTranslations(*QCoreApplication::instance()));

    QMessageBox box(QMessageBox::Question, "Tovalin", "?",
                    QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "확인");
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "예(&Y)");
    EXPECT_EQ(box.button(QMessageBox::No)->text(), "아니요(&N)");
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "취소");

    // The folder chooser as the program opens it.
    QFileDialog chooser;
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly, true);
    chooser.setOption(QFileDialog::DontUseNativeDialog, true);
    int texts = 0;
    for (QLabel* label : chooser.findChildren<QLabel*>()) {
        EXPECT_TRUE(ReadsKorean(label->text())) << label->text().toStdString();
        ++texts;
    }
    for (QPushButton* button : chooser.findChildren<QPushButton*>()) {
        EXPECT_TRUE(ReadsKorean(button->text())) << button->text().toStdString();
        ++texts;
    }
    for (QToolButton* button : chooser.findChildren<QToolButton*>()) {
        EXPECT_TRUE(ReadsKorean(button->toolTip())) << button->toolTip().toStdString();
        ++texts;
    }
    EXPECT_GE(texts, 10);
    // The type column of its folder list.
    EXPECT_EQ(QAbstractFileIconProvider().type(QFileInfo(QDir::tempPath())), "폴더");
}
