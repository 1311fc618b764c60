#pragma once
// The rows of the download list: one per job of the queue, in queue order, showing the job's
// title, the site it came from and where it stands. The jobs themselves live in the queue;
// a row keeps its job's id as item data.
#include "queue/download_job.h"

#include <cstdint>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

class CDownloadList {
public:
    // The title column's width in pixels and the heading string ids.
    static constexpr int kTitleColumnWidth = 150;
    static constexpr unsigned kTitleHeadingId = 300;
    static constexpr unsigned kSiteHeadingId = 301;
    static constexpr unsigned kStateHeadingId = 400;
    enum Column { TitleColumn = 0, SiteColumn = 1, StateColumn = 2 };

    explicit CDownloadList(QTreeWidget* view = nullptr);

    // Three left-aligned columns (the site column as wide as the widest site caption),
    // full-row selection, several rows selectable.
    void SetupView(QTreeWidget* view);
    QTreeWidget* View() const { return m_view; }

    // A row at the end: title, site caption (left empty when siteCaption is empty), state, id.
    void AppendRow(const DownloadJob& job, const std::string& siteCaption, const std::string& state);
    // The job's state text; a running job's row is drawn in bold.
    void UpdateRow(const DownloadJob& job, const std::string& state);
    // Removes the job's row; rows below move up.
    void RemoveJobRow(uint32_t id);

    int RowCount() const;
    int SelectedCount() const;
    std::vector<uint32_t> SelectedJobIds() const;
    void SetRowSelected(int index, bool selected);
    uint32_t RowJobId(int index) const;  // 0 when the row does not exist
    int RowOfJob(uint32_t id) const;     // -1 when the job has no row
    std::string RowText(int index, int column) const;
    bool RowIsBold(int index) const;

private:
    QTreeWidgetItem* Row(int index) const;

    QTreeWidget* m_view = nullptr;
};
