// The download list: job map, rows in queue order, paths of a starting job, file names.
#include "app/download_list.h"
#include "resources/string_table.h"
#include "util/path_helpers.h"

#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
std::unique_ptr<DownloadJob> MakeJob(uint32_t id, const std::string& title, int fileType = 0)
{
    auto job = std::make_unique<DownloadJob>();
    job->id = id;
    job->title = title;
    job->videoUrl = "http://127.0.0.1/v" + std::to_string(id) + ".flv";
    job->settings.options.fileType = fileType;
    return job;
}

struct ListFixture : ::testing::Test {
    QTreeWidget view;
    CDownloadList list{&view};

    void Add(uint32_t id, const std::string& title, const std::string& site = "site")
    {
        auto job = MakeJob(id, title);
        DownloadJob& ref = *job;
        list.AddJob(std::move(job));
        list.AppendRow(ref, site);
    }
};
}

TEST_F(ListFixture, ViewHasTwoColumnsWithHeadingsAndWidths)
{
    EXPECT_EQ(view.columnCount(), 2);
    EXPECT_EQ(view.headerItem()->text(0).toStdString(), LoadResString(300));
    EXPECT_EQ(view.headerItem()->text(1).toStdString(), LoadResString(301));
    EXPECT_EQ(view.columnWidth(0), 150);
    EXPECT_EQ(view.columnWidth(1), 80);
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(ListFixture, RowsKeepQueueOrderAndRemovalMovesRowsUp)
{
    Add(1, "first");
    Add(2, "second");
    Add(3, "third");
    ASSERT_EQ(list.RowCount(), 3);
    EXPECT_EQ(list.RowText(1, 0), "second");
    EXPECT_EQ(list.RowText(1, 1), "site");
    EXPECT_EQ(list.RowJobId(2), 3u);
    EXPECT_EQ(list.NextJob()->id, 1u);

    list.RemoveRow(0);
    EXPECT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.FindJob(1), nullptr);
    EXPECT_EQ(list.NextJob()->id, 2u);
    EXPECT_EQ(list.RowText(1, 0), "third");

    list.RemoveRow(5);  // no such row
    EXPECT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.JobCount(), 2u);
}

TEST_F(ListFixture, UnknownIdsAndEmptyList)
{
    EXPECT_EQ(list.NextJob(), nullptr);
    list.DeleteJob(42);  // nothing happens
    Add(7, "seven");
    list.DeleteJob(7);   // the row stays but names no job: it is never started
    EXPECT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.NextJob(), nullptr);
    list.RemoveRow(0);
    EXPECT_EQ(list.RowCount(), 0);
}

TEST_F(ListFixture, EmptySiteCaptionLeavesColumnEmptyAndLongTitleIsKeptWhole)
{
    const std::string longTitle(400, 'x');
    Add(1, longTitle, "");
    EXPECT_EQ(list.RowText(0, 0), longTitle);
    EXPECT_EQ(view.topLevelItem(0)->toolTip(0).toStdString(), longTitle);
    EXPECT_EQ(list.RowText(0, 1), "");
    EXPECT_EQ(list.FindJob(1)->title, longTitle);
}

TEST_F(ListFixture, SelectionAndDeleteAll)
{
    Add(1, "a");
    Add(2, "b");
    Add(3, "c");
    list.SetRowSelected(2, true);
    list.SetRowSelected(1, true);
    EXPECT_EQ(list.SelectedCount(), 2);
    EXPECT_EQ(list.FirstSelectedRow(), 1);
    list.DeleteAllJobs();
    EXPECT_EQ(list.JobCount(), 0u);
    EXPECT_EQ(list.NextJob(), nullptr);
}

TEST(JobFileName, TitlesBecomeVisibleNamesThatFit)
{
    struct Case {
        std::string title;
        std::string extension;
        std::string expected;
    } cases[] = {
        {"a:b*c?", ".flv", "abc.flv"},
        {"  뮤직비디오 ", ".avi", "뮤직비디오 .avi"},  // only the ends of the whole name are trimmed
        {"dir/name", ".flv", "dirname.flv"},
        {".hidden", ".flv", "hidden.flv"},      // a leading dot would hide the file
        {"...", ".flv", ""},                    // nothing left to name the file
        {"?", ".flv", ""},
        {"*//", ".avi", ""},
        {"", ".flv", ""},
        {"a.", ".flv", "a..flv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JobFileName(c.title, c.extension), c.expected) << c.title;
    EXPECT_FALSE(TitleMakesFileName("? ."));
    EXPECT_TRUE(TitleMakesFileName("제목"));
}

TEST(JobFileName, LongTitleIsCutOnACharacterBoundary)
{
    std::string title;
    for (int i = 0; i < 100; ++i)
        title += "가";  // 3 bytes each
    const std::string name = JobFileName(title, ".flv");
    ASSERT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 4), ".flv");
    EXPECT_EQ((name.size() - 4) % 3, 0u);  // whole characters only
    EXPECT_EQ(name.substr(0, 6), "가가");
}

TEST(JobPaths, FlvJobGoesToSaveFolderAviJobDownloadsToTheCache)
{
    const fs::path base = fs::path(std::getenv("HOME")) / "jobpaths";
    fs::remove_all(base);
    const std::string save = (base / "a" / "b").string() + "/";

    auto flv = MakeJob(1, "clip: one", 0);
    BuildJobPaths(*flv, save);
    EXPECT_EQ(flv->flvPath, (base / "a" / "b" / "clip one.flv").string());
    EXPECT_EQ(flv->outputPath, flv->flvPath);
    EXPECT_TRUE(fs::is_directory(base / "a" / "b"));  // folders of the output created

    auto avi = MakeJob(2, "clip: one", 1);
    BuildJobPaths(*avi, save);
    EXPECT_EQ(avi->outputPath, (base / "a" / "b" / "clip one.avi").string());
    EXPECT_EQ(avi->flvPath, NormalizeFolderPath(GetInternetCacheFolder()) + "/clip one.flv");

    // Restarting builds the paths again, from the save folder of that moment.
    BuildJobPaths(*flv, (base / "c").string());
    EXPECT_EQ(flv->flvPath, (base / "c" / "clip one.flv").string());
}
