// The main window offscreen: Add's checks, Delete, enabling, page facts, close keys, the
// restored list, the configuration written at destruction, and the layout when resized.
#include "support/test_files.h"
#include "app/about_dlg.h"
#include "app/tovalin_dlg.h"
#include "platform/dialog_builder.h"
#include "platform/message_box.h"
#include "resources/string_table.h"
#include "settings/app_config.h"
#include "sites/page_video_info_event.h"
#include "sites/tovalin_sheet.h"
#include "util/site_hosts.h"
#include "util/system_helpers.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTcpServer>
#include <QLineEdit>
#include <QPushButton>
#include <QSizeGrip>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using test_files::ReadFile;

namespace {
// Runs a real event loop, which waits for events and so has idle moments (QTest::qWait
// only polls).
void RunLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A server that takes connections and never answers: a download from it keeps running.
class SilentServer {
public:
    SilentServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                m_sockets.push_back(socket);
        });
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/v.flv"; }

private:
    QTcpServer m_server;
    std::vector<QTcpSocket*> m_sockets;
};

// Answers the folder chooser that Browse opens: cancels it, or picks `choice`.
class ChooserAnswer : public QObject {
public:
    explicit ChooserAnswer(std::string choice = {}) : m_choice(std::move(choice))
    {
        startTimer(10);
    }
    int opened = 0;

protected:
    void timerEvent(QTimerEvent*) override
    {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser)
            return;
        if (m_choice.empty()) {
            ++opened;
            chooser->reject();
            return;
        }
        // The chooser selects its initial folder once its folder model has loaded, which can
        // overwrite a choice made too early: type the path and take it only once it holds.
        const QString choice = QString::fromStdString(m_choice);
        if (auto* edit = chooser->findChild<QLineEdit*>("fileNameEdit"))
            edit->setText(choice);
        else
            chooser->selectFile(choice);
        if (chooser->selectedFiles().value(0) == choice) {
            ++opened;
            static_cast<QDialog*>(chooser)->accept();
        } else if (++m_tries > 300) {
            chooser->reject();  // fail the test rather than hang it
        }
    }

private:
    std::string m_choice;
    int m_tries = 0;
};

struct DlgFixture : ::testing::Test {
    fs::path home = std::getenv("HOME");
    fs::path videos = home / "videos";
    ConfigValues values;
    CAppConfig config{values};
    fs::path journal = home / "state" / "queue.xml";
    std::unique_ptr<CTovalinDlg> dlg;
    ScopedMessageBoxRecorder boxes;
    SilentServer silent;

    static void SetUpTestSuite()
    {
        // The pages load their home pages from a port where nothing listens.
        SiteHosts& hosts = CurrentSiteHosts();
        for (std::string* host : {&hosts.mncastHost, &hosts.daumHost, &hosts.daumLocationHost,
                                  &hosts.anduHost, &hosts.youtubeHost})
            *host = "127.0.0.1:9";
    }

    void SetUp() override
    {
        fs::remove_all(home / "config");
        fs::create_directories(videos);
        values.saveFolder = videos.string();
        config.SetPath((home / "config" / "tovalin" / "data.xml").string());
        fs::remove(journal);
        OpenWindow();
    }

    void OpenWindow()
    {
        dlg = std::make_unique<CTovalinDlg>(values, &config, nullptr, journal.string());
        // The pages' own reports (their home pages fail here) would race the test's.
        dlg->Sheet()->SetVideoInfoReceiver(nullptr);
    }

    void TearDown() override { dlg.reset(); }

    template <class T = QWidget>
    T* Item(int id) { return GetDlgItemAs<T>(dlg.get(), id); }

    void SetEdits(const std::string& folder, const std::string& title, const std::string& flv)
    {
        Item<QLineEdit>(CTovalinDlg::IDC_SAVE_FOLDER)->setText(QString::fromStdString(folder));
        Item<QLineEdit>(CTovalinDlg::IDC_TITLE)->setText(QString::fromStdString(title));
        Item<QLineEdit>(CTovalinDlg::IDC_FLV_URL)->setText(QString::fromStdString(flv));
    }

    std::vector<unsigned> Shown() const
    {
        std::vector<unsigned> ids;
        for (const MessageBoxRequest& r : boxes.Shown())
            ids.push_back(r.stringId);
        return ids;
    }

    // n jobs whose downloads never get an answer: the first runs, the others wait.
    void AddJobs(int n)
    {
        for (int i = 0; i < n; ++i) {
            SetEdits(videos.string(), "clip " + std::to_string(i), silent.Url());
            dlg->OnAdd();
        }
    }
};
}

TEST_F(DlgFixture, AddChecksInOrderWithTheirMessages)
{
    const std::string missing = (home / "gone").string();
    struct Case {
        const char* what;
        std::string folder, title, flv;
        std::vector<unsigned> messages;
        unsigned style;
        bool browses;
    } cases[] = {
        {"no folder before anything else", "", "", "", {113}, 0x40, true},
        {"missing folder before the title", missing, "", "", {116}, 0x40, true},
        {"no title before the address", videos.string(), "", "", {122}, 0x30, false},
        {"title without a file name", videos.string(), " ?.. ", "http://x/v.flv", {122}, 0x30, false},
        {"no address", videos.string(), "title", "", {111}, 0x30, false},
    };
    for (const Case& c : cases) {
        boxes.Clear();
        SetEdits(c.folder, c.title, c.flv);
        ChooserAnswer cancel;
        dlg->OnAdd();
        EXPECT_EQ(Shown(), c.messages) << c.what;
        ASSERT_FALSE(boxes.Shown().empty());
        EXPECT_EQ(boxes.Shown().front().style, c.style) << c.what;
        EXPECT_EQ(cancel.opened, c.browses ? 1 : 0) << c.what;
        EXPECT_EQ(dlg->List().RowCount(), 0) << c.what;
        EXPECT_EQ(dlg->SaveFolder(), c.folder) << c.what;  // a cancelled chooser keeps it
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg->IsBusy());

    // A good Add: no message, one row with the active tab's caption, and the list runs.
    boxes.Clear();
    SetEdits(videos.string(), "뮤직비디오", silent.Url());
    dlg->OnAdd();
    EXPECT_TRUE(boxes.Shown().empty());
    ASSERT_EQ(dlg->List().RowCount(), 1);
    EXPECT_EQ(dlg->List().RowText(0, 0), "뮤직비디오");
    EXPECT_EQ(dlg->List().RowText(0, 1), LoadResString(102 + dlg->Sheet()->GetActiveIndex()));
    DownloadJob* job = dlg->Queue().NextJob();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->id, 1u);
    EXPECT_EQ(job->videoUrl, silent.Url());
    EXPECT_EQ(job->settings, values);
    EXPECT_EQ(dlg->Title(), "뮤직비디오");  // the edits keep their texts
    EXPECT_TRUE(dlg->IsBusy());
    EXPECT_EQ(dlg->DownloadButtonText(), "중지");
    RunLoopFor(50);
    EXPECT_EQ(dlg->List().RowText(0, 2), "다운로드 0 %");
    EXPECT_TRUE(dlg->List().RowIsBold(0));
    EXPECT_EQ(dlg->StatusText(), "FLV 다운로드 중... 0k / 0k (  0 %)");
    EXPECT_EQ(dlg->ProgressPosition(), 0);

    // While a job runs, Add only appends.
    dlg->OnAdd();
    EXPECT_EQ(dlg->List().RowCount(), 2);
    EXPECT_EQ(dlg->List().RowJobId(1), 2u);
    EXPECT_EQ(dlg->List().RowText(1, 2), "대기");
}

TEST_F(DlgFixture, BrowseAfterAMissingFolderTakesTheChosenFolder)
{
    const fs::path chosen = home / "chosen";
    fs::create_directories(chosen);
    SetEdits("", "t", "http://x/v.flv");
    ChooserAnswer pick(chosen.string());
    dlg->OnAdd();
    EXPECT_EQ(pick.opened, 1);
    EXPECT_EQ(dlg->SaveFolder(), chosen.string());
    EXPECT_EQ(values.saveFolder, chosen.string());
    EXPECT_EQ(Item<QLineEdit>(CTovalinDlg::IDC_SAVE_FOLDER)->text().toStdString(), chosen.string());
    EXPECT_EQ(dlg->List().RowCount(), 0);  // the user presses Add again
}

TEST_F(DlgFixture, DeleteRemovesSelectedRowsButOnlyDeselectsTheRunningOne)
{
    AddJobs(4);
    RunLoopFor(50);  // the first two start (two downloads at once)
    for (int row : {0, 1, 3})
        dlg->List().SetRowSelected(row, true);
    dlg->OnDelete();
    ASSERT_EQ(dlg->List().RowCount(), 3);
    EXPECT_EQ(dlg->List().RowJobId(0), 1u);  // the running jobs stay first
    EXPECT_EQ(dlg->List().RowJobId(1), 2u);
    EXPECT_EQ(dlg->List().RowJobId(2), 3u);
    EXPECT_EQ(dlg->List().SelectedCount(), 0);
    EXPECT_EQ(dlg->Queue().Jobs().size(), 3u);

    // Stopped: the running rows go too.
    dlg->DownloadOrStop();
    for (int row : {0, 1, 2})
        dlg->List().SetRowSelected(row, true);
    dlg->OnDelete();
    EXPECT_EQ(dlg->List().RowCount(), 0);
    EXPECT_TRUE(dlg->Queue().Jobs().empty());
}

TEST_F(DlgFixture, CommandsAreEnabledAtIdleTime)
{
    auto* download = Item<QPushButton>(CTovalinDlg::IDC_DOWNLOAD);
    auto* add = Item<QPushButton>(CTovalinDlg::IDC_ADD);
    auto* del = Item<QPushButton>(CTovalinDlg::IDC_DELETE);
    RunLoopFor(20);
    EXPECT_FALSE(download->isEnabled());
    EXPECT_FALSE(add->isEnabled());
    EXPECT_FALSE(del->isEnabled());

    CPageVideoInfoEvent info(silent.Url(), "제목");
    QCoreApplication::sendEvent(dlg.get(), &info);
    RunLoopFor(20);
    EXPECT_TRUE(add->isEnabled());

    SetEdits(videos.string(), "제목", silent.Url());
    dlg->OnAdd();
    RunLoopFor(20);
    EXPECT_TRUE(download->isEnabled());
    EXPECT_FALSE(del->isEnabled());
    dlg->List().SetRowSelected(0, true);
    RunLoopFor(20);
    EXPECT_TRUE(del->isEnabled());

    // A page that found nothing: Add turns off again.
    CPageVideoInfoEvent none("", "");
    QCoreApplication::sendEvent(dlg.get(), &none);
    RunLoopFor(20);
    EXPECT_FALSE(add->isEnabled());
}

TEST_F(DlgFixture, PageFactsFillTheEdits)
{
    CPageVideoInfoEvent info("http://127.0.0.1:9/get_video?video_id=abc", "한글 제목");
    QCoreApplication::sendEvent(dlg.get(), &info);
    EXPECT_EQ(Item<QLineEdit>(CTovalinDlg::IDC_FLV_URL)->text().toStdString(),
              "http://127.0.0.1:9/get_video?video_id=abc");
    EXPECT_EQ(Item<QLineEdit>(CTovalinDlg::IDC_TITLE)->text().toStdString(), "한글 제목");
    EXPECT_EQ(dlg->FlvUrl(), "http://127.0.0.1:9/get_video?video_id=abc");

    CPageVideoInfoEvent cleared("", "");
    QCoreApplication::sendEvent(dlg.get(), &cleared);
    EXPECT_TRUE(Item<QLineEdit>(CTovalinDlg::IDC_FLV_URL)->text().isEmpty());
    EXPECT_TRUE(Item<QLineEdit>(CTovalinDlg::IDC_TITLE)->text().isEmpty());
}

TEST_F(DlgFixture, AddressLabelNamesWhatTheShownTabFinds)
{
    auto* label = Item<QLabel>(CTovalinDlg::IDC_FLV_URL_LABEL);
    ASSERT_NE(label, nullptr);
    for (int tab : {CTovalinSheet::kWebPage, 0, 3, CTovalinSheet::kWebPage, 1, 2}) {
        dlg->Sheet()->SetActivePage(tab);
        const char* expected = tab == CTovalinSheet::kWebPage ? "동영상 경로: " : "FLV 경로: ";
        EXPECT_EQ(label->text().toStdString(), expected) << tab;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << "cut: " << expected;
    }
}

TEST_F(DlgFixture, EnterDoesNothingEscAndCloseAskWhileAJobRuns)
{
    dlg->setWindowState(Qt::WindowNoState);
    dlg->show();
    auto* titleEdit = Item<QLineEdit>(CTovalinDlg::IDC_TITLE);
    titleEdit->setFocus();
    QTest::keyClick(titleEdit, Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());

    // Close and Esc while a job runs: "No" keeps the window and the download.
    AddJobs(1);
    titleEdit->setFocus();
    boxes.SetAnswer(IDNO);
    dlg->close();
    QTest::keyClick(titleEdit, Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->IsBusy());
    EXPECT_EQ(Shown(), (std::vector<unsigned>{123, 123}));
    EXPECT_EQ(boxes.Shown().front().style, 0x24u);

    // "Yes" stops the job and closes, with the cancel message only.
    boxes.Clear();
    boxes.SetAnswer(IDYES);
    QTest::keyClick(titleEdit, Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->IsBusy());
    EXPECT_EQ(Shown(), (std::vector<unsigned>{123, 118}));

    // Idle: Esc and Close close at once.
    boxes.Clear();
    dlg->show();
    titleEdit->setFocus();
    QTest::keyClick(titleEdit, Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    dlg->show();
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(DlgFixture, WhileTheCloseQuestionIsOpenTheListStartsNothingAndSaysNothing)
{
    AddJobs(1);
    std::vector<unsigned> order;
    bool downloadedDuringQuestion = true;
    MessageBoxHook previous = SetMessageBoxHook([&](const MessageBoxRequest& r) {
        order.push_back(r.stringId);
        if (r.stringId == 123) {
            // Meanwhile the list stops and is started again: it says nothing and starts nothing.
            dlg->Queue().Stop();
            dlg->Queue().DownloadOrStop();
            RunLoopFor(100);
            downloadedDuringQuestion = dlg->Queue().IsDownloading();
            return IDNO;
        }
        return IDOK;
    });
    dlg->close();
    SetMessageBoxHook(previous);
    EXPECT_FALSE(downloadedDuringQuestion);
    EXPECT_EQ(order, (std::vector<unsigned>{123, 118}));  // what fell due comes after the answer
    RunLoopFor(50);
    EXPECT_TRUE(dlg->Queue().IsDownloading());  // "No" carries on
}

TEST_F(DlgFixture, OpenFolderOnAMissingFolderSays125)
{
    SetEdits((home / "nowhere").string(), "", "");
    dlg->OnOpenFolder();
    EXPECT_EQ(Shown(), std::vector<unsigned>{125});
    EXPECT_EQ(boxes.Shown().front().style, 0x50u);
}

TEST_F(DlgFixture, DestroyStoresTheActiveTabAndWritesTheConfiguration)
{
    dlg->Sheet()->SetActivePage(2);
    AddJobs(2);
    dlg.reset();
    EXPECT_TRUE(boxes.Shown().empty());

    ConfigValues read;
    CAppConfig reader(read);
    ASSERT_EQ(reader.Load(config.GetPath()), 1);
    EXPECT_EQ(read.window, 2);
    EXPECT_EQ(read.saveFolder, videos.string());
    const std::string text = ReadFile(config.GetPath());
    EXPECT_NE(text.find("<Window>2</Window>"), std::string::npos);
}

TEST_F(DlgFixture, AnUnwritableConfigurationKeepsTheOldFileAndSaysNothing)
{
    ASSERT_EQ(config.Save(), 1);
    const std::string before = ReadFile(config.GetPath());
    dlg->Sheet()->SetActivePage(3);

    // An immutable file cannot be replaced, not even by root (ext4 and most disk file
    // systems; elsewhere the test is skipped).
    const std::string quoted = "'" + config.GetPath() + "'";
    if (std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no immutable files here";
    dlg.reset();
    std::system(("chattr -i " + quoted).c_str());

    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(ReadFile(config.GetPath()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(config.GetPath()).parent_path()),
                            fs::directory_iterator()), 1);  // no temporary file left behind
}

TEST_F(DlgFixture, ResizeKeepsTheRightColumnAtTheRightEdge)
{
    dlg->setWindowState(Qt::WindowNoState);
    dlg->show();
    dlg->resize(1000, 700);
    QCoreApplication::processEvents();

    const int rightColumn[] = {CTovalinDlg::IDC_ADD, CTovalinDlg::IDC_DELETE, CTovalinDlg::IDC_DOWNLOAD,
                               1028, CTovalinDlg::IDC_STATUS, CTovalinDlg::IDC_PROGRESS, CTovalinDlg::IDC_LIST};
    std::map<int, QRect> small;
    for (int id : rightColumn)
        small[id] = Item(id)->geometry();
    const QRect frameSmall = Item(CTovalinDlg::IDC_SHEET_FRAME)->geometry();
    const QRect titleSmall = Item(CTovalinDlg::IDC_TITLE)->geometry();

    dlg->resize(1300, 900);
    QCoreApplication::processEvents();
    for (int id : rightColumn) {
        const QRect now = Item(id)->geometry();
        EXPECT_EQ(now.x() - small[id].x(), 300) << id;  // same distance to the right edge
        EXPECT_EQ(now.y(), small[id].y()) << id;
        EXPECT_EQ(now.width(), small[id].width()) << id;
        EXPECT_EQ(now.height() - small[id].height(), id == CTovalinDlg::IDC_LIST ? 200 : 0) << id;
    }
    const QRect frame = Item(CTovalinDlg::IDC_SHEET_FRAME)->geometry();
    EXPECT_EQ(frame.topLeft(), frameSmall.topLeft());
    EXPECT_EQ(frame.width() - frameSmall.width(), 300);
    EXPECT_EQ(frame.height() - frameSmall.height(), 200);
    EXPECT_EQ(Item(CTovalinDlg::IDC_TITLE)->geometry(), titleSmall);  // top-left controls stay
    EXPECT_EQ(dlg->Sheet()->geometry(), frame);                     // the sheet follows the frame
}

TEST_F(DlgFixture, StartsMaximisedWithTheRememberedTab)
{
    EXPECT_TRUE(dlg->windowState() & Qt::WindowMaximized);
    dlg.reset();
    values.window = 3;
    dlg = std::make_unique<CTovalinDlg>(values, &config);
    EXPECT_EQ(dlg->Sheet()->GetActiveIndex(), 3);
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Tovalin");
}

TEST_F(DlgFixture, AnUnfinishedListComesBackWaitingWithoutADialog)
{
    AddJobs(2);
    dlg.reset();  // the program ends with two jobs left
    boxes.Clear();
    OpenWindow();
    ASSERT_EQ(dlg->List().RowCount(), 2);
    EXPECT_EQ(dlg->List().RowText(0, 0), "clip 0");
    EXPECT_EQ(dlg->List().RowText(1, 0), "clip 1");
    EXPECT_EQ(dlg->List().RowText(0, 2), "대기");
    EXPECT_FALSE(dlg->IsBusy());
    EXPECT_EQ(dlg->DownloadButtonText(), "다운로드");
    EXPECT_NE(dlg->StatusText().find("2개"), std::string::npos) << dlg->StatusText();
    RunLoopFor(100);
    EXPECT_FALSE(dlg->IsBusy());  // nothing downloads until "다운로드"
    EXPECT_TRUE(boxes.Shown().empty());
}

TEST_F(DlgFixture, AboutButtonShowsTheVersionLine)
{
    QString line;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
            line = GetDlgItemAs<QLabel>(box, 1024)->text();
            box->accept();
        }
    });
    poll.start(10);
    Item<QPushButton>(CTovalinDlg::IDC_ABOUT)->click();
    EXPECT_EQ(line.toStdString(), "Version : " + GetModuleVersionText());
}

TEST_F(DlgFixture, NoSizeGripInsideTheBrowserFrame)
{
    const QList<QSizeGrip*> grips = dlg->Sheet()->findChildren<QSizeGrip*>();
    EXPECT_FALSE(grips.isEmpty());  // the pages' layouts own one each
    for (QSizeGrip* grip : grips)
        EXPECT_TRUE(grip->isHidden());
}

TEST_F(DlgFixture, OpenFolderWithoutALauncherNamesTheFolder)
{
    SetEdits(videos.string(), "", "");
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", (home / "no-launcher").c_str(), 1);
    dlg->OnOpenFolder();
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(Shown(), std::vector<unsigned>{150});
    EXPECT_NE(boxes.Shown().front().text.find("\n" + videos.string() + "\n"), std::string::npos);
}
