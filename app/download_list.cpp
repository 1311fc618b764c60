#include "app/download_list.h"

#include "resources/string_table.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace {
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}
}

CDownloadList::CDownloadList(QTreeWidget* view)
{
    if (view)
        SetupView(view);
}

CDownloadList::~CDownloadList()
{
    DeleteAllJobs();
}

void CDownloadList::SetupView(QTreeWidget* view)
{
    m_view = view;
    view->setColumnCount(2);
    view->setHeaderLabels({Q(LoadResString(kTitleHeadingId)), Q(LoadResString(kSiteHeadingId))});
    view->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    view->headerItem()->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
    view->header()->setStretchLastSection(false);
    view->setColumnWidth(0, kTitleColumnWidth);
    view->setColumnWidth(1, kSiteColumnWidth);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A long title is kept whole in its row; the view elides what does not fit and the
    // tooltip shows it all.
    view->setTextElideMode(Qt::ElideRight);
    view->setSortingEnabled(false);
}

void CDownloadList::AddJob(std::unique_ptr<DownloadJob> job)
{
    const uint32_t id = job->id;
    m_jobs.emplace(id, std::move(job));
}

DownloadJob* CDownloadList::FindJob(uint32_t id) const
{
    auto it = m_jobs.find(id);
    return it == m_jobs.end() ? nullptr : it->second.get();
}

void CDownloadList::DeleteJob(uint32_t id)
{
    m_jobs.erase(id);
}

void CDownloadList::DeleteAllJobs()
{
    m_jobs.clear();
}

DownloadJob* CDownloadList::NextJob() const
{
    if (RowCount() == 0)
        return nullptr;
    return FindJob(RowJobId(0));
}

void CDownloadList::AppendRow(const DownloadJob& job, const std::string& siteCaption)
{
    if (!m_view)
        return;
    auto* item = new QTreeWidgetItem;
    item->setText(0, Q(job.title));
    item->setToolTip(0, Q(job.title));
    if (!siteCaption.empty())
        item->setText(1, Q(siteCaption));
    item->setData(0, Qt::UserRole, QVariant::fromValue<quint32>(job.id));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    m_view->insertTopLevelItem(m_view->topLevelItemCount(), item);
}

void CDownloadList::RemoveRow(int index)
{
    if (!m_view || index < 0 || index >= RowCount())
        return;
    DeleteJob(RowJobId(index));
    delete m_view->takeTopLevelItem(index);
}

int CDownloadList::RowCount() const
{
    return m_view ? m_view->topLevelItemCount() : 0;
}

int CDownloadList::SelectedCount() const
{
    if (!m_view)
        return 0;
    int n = 0;
    for (int i = 0; i < m_view->topLevelItemCount(); ++i)
        n += m_view->topLevelItem(i)->isSelected() ? 1 : 0;
    return n;
}

int CDownloadList::FirstSelectedRow() const
{
    if (!m_view)
        return -1;
    for (int i = 0; i < m_view->topLevelItemCount(); ++i)
        if (m_view->topLevelItem(i)->isSelected())
            return i;
    return -1;
}

void CDownloadList::SetRowSelected(int index, bool selected)
{
    if (QTreeWidgetItem* item = m_view ? m_view->topLevelItem(index) : nullptr)
        item->setSelected(selected);
}

uint32_t CDownloadList::RowJobId(int index) const
{
    QTreeWidgetItem* item = m_view ? m_view->topLevelItem(index) : nullptr;
    return item ? item->data(0, Qt::UserRole).value<quint32>() : 0;
}

std::string CDownloadList::RowText(int index, int column) const
{
    QTreeWidgetItem* item = m_view ? m_view->topLevelItem(index) : nullptr;
    return item ? item->text(column).toStdString() : std::string();
}
