// The rows of the download list: columns, order, the state column and the running row.
#include "app/download_list.h"
#include "resources/string_table.h"

#include <QFontMetrics>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {
DownloadJob MakeJob(uint32_t id, const std::string& title)
{
    DownloadJob job;
    job.id = id;
    job.title = title;
    return job;
}

struct ListFixture : ::testing::Test {
    QTreeWidget view;
    CDownloadList list{&view};

    void Add(uint32_t id, const std::string& title, const std::string& site = "site")
    {
        list.AppendRow(MakeJob(id, title), site, "대기");
    }
};
}

TEST_F(ListFixture, ViewHasThreeColumnsAndTheSiteColumnFitsEveryCaption)
{
    EXPECT_EQ(view.columnCount(), 3);
    EXPECT_EQ(view.headerItem()->text(0).toStdString(), LoadResString(300));
    EXPECT_EQ(view.headerItem()->text(1).toStdString(), LoadResString(301));
    EXPECT_EQ(view.headerItem()->text(2).toStdString(), "상태");
    EXPECT_EQ(view.columnWidth(0), 150);
    const QFontMetrics metrics(view.font());
    for (unsigned id = 102; id <= 105; ++id)
        EXPECT_GT(view.columnWidth(1), metrics.horizontalAdvance(QString::fromStdString(LoadResString(id)))) << id;
    EXPECT_GT(view.columnWidth(2), metrics.horizontalAdvance("다운로드 100 %"));
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(ListFixture, RowsKeepQueueOrderAndShowTheirJobsState)
{
    Add(1, "first");
    Add(2, "second");
    Add(3, "third");
    ASSERT_EQ(list.RowCount(), 3);
    EXPECT_EQ(list.RowText(1, 0), "second");
    EXPECT_EQ(list.RowText(1, 1), "site");
    EXPECT_EQ(list.RowText(1, 2), "대기");
    EXPECT_EQ(list.RowJobId(2), 3u);
    EXPECT_EQ(list.RowOfJob(3), 2);

    // The running job's row stands out; it goes back to normal when the job stops.
    DownloadJob running = MakeJob(2, "second");
    running.state = JobState::Downloading;
    list.UpdateRow(running, "다운로드 42 %");
    EXPECT_EQ(list.RowText(1, 2), "다운로드 42 %");
    EXPECT_TRUE(list.RowIsBold(1));
    EXPECT_FALSE(list.RowIsBold(0));
    running.state = JobState::Failed;
    list.UpdateRow(running, "실패: 404");
    EXPECT_FALSE(list.RowIsBold(1));

    list.RemoveJobRow(1);
    EXPECT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.RowJobId(0), 2u);
    list.RemoveJobRow(42);  // no such job
    EXPECT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.RowOfJob(42), -1);
}

TEST_F(ListFixture, EmptySiteCaptionLeavesColumnEmptyAndLongTitleIsKeptWhole)
{
    const std::string longTitle(400, 'x');
    Add(1, longTitle, "");
    EXPECT_EQ(list.RowText(0, 0), longTitle);
    EXPECT_EQ(view.topLevelItem(0)->toolTip(0).toStdString(), longTitle);
    EXPECT_EQ(list.RowText(0, 1), "");
}

TEST_F(ListFixture, Selection)
{
    Add(1, "a");
    Add(2, "b");
    Add(3, "c");
    list.SetRowSelected(2, true);
    list.SetRowSelected(1, true);
    EXPECT_EQ(list.SelectedCount(), 2);
    EXPECT_EQ(list.SelectedJobIds(), (std::vector<uint32_t>{2, 3}));
}
