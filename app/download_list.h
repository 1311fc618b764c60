#pragma once
// The download queue of the main window: the job records (owned by the job map) and the
// list view whose row order is the queue order. Row 0 is always the next job to run.
#include "app/download_job.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class QTreeWidget;

class CDownloadList {
public:
    // Column widths in pixels and the heading string ids.
    static constexpr int kTitleColumnWidth = 150;
    static constexpr int kSiteColumnWidth = 80;
    static constexpr unsigned kTitleHeadingId = 300;
    static constexpr unsigned kSiteHeadingId = 301;

    explicit CDownloadList(QTreeWidget* view = nullptr);
    ~CDownloadList();
    CDownloadList(const CDownloadList&) = delete;
    CDownloadList& operator=(const CDownloadList&) = delete;

    // Two left-aligned columns, full-row selection, several rows selectable.
    void SetupView(QTreeWidget* view);
    QTreeWidget* View() const { return m_view; }

    // The job map.
    void AddJob(std::unique_ptr<DownloadJob> job);
    DownloadJob* FindJob(uint32_t id) const;
    void DeleteJob(uint32_t id);
    void DeleteAllJobs();
    size_t JobCount() const { return m_jobs.size(); }

    // The job whose id is the item data of row 0; null when there is none.
    DownloadJob* NextJob() const;

    // A row at the end: title, the site caption (left empty when siteCaption is empty), id.
    void AppendRow(const DownloadJob& job, const std::string& siteCaption);
    // Deletes the job of the row and the row; rows below move up.
    void RemoveRow(int index);

    int RowCount() const;
    int SelectedCount() const;
    // Index of the first selected row, -1 when none.
    int FirstSelectedRow() const;
    void SetRowSelected(int index, bool selected);
    uint32_t RowJobId(int index) const;  // 0 when the row does not exist
    std::string RowText(int index, int column) const;

private:
    QTreeWidget* m_view = nullptr;
    std::map<uint32_t, std::unique_ptr<DownloadJob>> m_jobs;
};
