#include "app/download_list.h"

#include "resources/string_table.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>

namespace {
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Captions of the five tabs (four services and the web tab) and the widest state texts.
constexpr unsigned kSiteCaptionIds[] = {102, 103, 104, 105, 106};
constexpr const char* kWideStates[] = {"다운로드 100 %", "재시도 대기", "실패: 받다가 끊김"};
constexpr int kColumnPadding = 16;

int TextWidth(const QTreeWidget& view, const std::string& text)
{
    return QFontMetrics(view.font()).horizontalAdvance(Q(text)) + kColumnPadding;
}
}

CDownloadList::CDownloadList(QTreeWidget* view)
{
    if (view)
        SetupView(view);
}

void CDownloadList::SetupView(QTreeWidget* view)
{
    m_view = view;
    view->setColumnCount(3);
    view->setHeaderLabels({Q(LoadResString(kTitleHeadingId)), Q(LoadResString(kSiteHeadingId)),
                           Q(LoadResString(kStateHeadingId))});
    for (int column = 0; column < 3; ++column)
        view->headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    view->header()->setStretchLastSection(true);
    view->setColumnWidth(TitleColumn, kTitleColumnWidth);
    int siteWidth = TextWidth(*view, LoadResString(kSiteHeadingId));
    for (unsigned id : kSiteCaptionIds)
        siteWidth = std::max(siteWidth, TextWidth(*view, LoadResString(id)));
    view->setColumnWidth(SiteColumn, siteWidth);
    int stateWidth = TextWidth(*view, LoadResString(kStateHeadingId));
    for (const char* text : kWideStates)
        stateWidth = std::max(stateWidth, TextWidth(*view, text));
    view->setColumnWidth(StateColumn, stateWidth);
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

void CDownloadList::AppendRow(const DownloadJob& job, const std::string& siteCaption, const std::string& state)
{
    if (!m_view)
        return;
    auto* item = new QTreeWidgetItem;
    item->setText(TitleColumn, Q(job.title));
    item->setToolTip(TitleColumn, Q(job.title));
    if (!siteCaption.empty())
        item->setText(SiteColumn, Q(siteCaption));
    item->setData(TitleColumn, Qt::UserRole, QVariant::fromValue<quint32>(job.id));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    m_view->insertTopLevelItem(m_view->topLevelItemCount(), item);
    UpdateRow(job, state);
}

void CDownloadList::UpdateRow(const DownloadJob& job, const std::string& state)
{
    QTreeWidgetItem* item = Row(RowOfJob(job.id));
    if (!item)
        return;
    const QString text = Q(state);
    if (item->text(StateColumn) != text) {
        item->setText(StateColumn, text);
        item->setToolTip(StateColumn, text);
    }
    const bool bold = job.IsRunning();
    if (item->font(TitleColumn).bold() != bold) {
        QFont font = m_view->font();
        font.setBold(bold);
        for (int column = 0; column < 3; ++column)
            item->setFont(column, font);
    }
}

void CDownloadList::RemoveJobRow(uint32_t id)
{
    const int index = RowOfJob(id);
    if (index >= 0)
        delete m_view->takeTopLevelItem(index);
}

QTreeWidgetItem* CDownloadList::Row(int index) const
{
    return m_view && index >= 0 ? m_view->topLevelItem(index) : nullptr;
}

int CDownloadList::RowCount() const
{
    return m_view ? m_view->topLevelItemCount() : 0;
}

int CDownloadList::SelectedCount() const
{
    return static_cast<int>(SelectedJobIds().size());
}

std::vector<uint32_t> CDownloadList::SelectedJobIds() const
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < RowCount(); ++i)
        if (Row(i)->isSelected())
            ids.push_back(RowJobId(i));
    return ids;
}

void CDownloadList::SetRowSelected(int index, bool selected)
{
    if (QTreeWidgetItem* item = Row(index))
        item->setSelected(selected);
}

uint32_t CDownloadList::RowJobId(int index) const
{
    QTreeWidgetItem* item = Row(index);
    return item ? item->data(TitleColumn, Qt::UserRole).value<quint32>() : 0;
}

int CDownloadList::RowOfJob(uint32_t id) const
{
    for (int i = 0; i < RowCount(); ++i)
        if (RowJobId(i) == id)
            return i;
    return -1;
}

std::string CDownloadList::RowText(int index, int column) const
{
    QTreeWidgetItem* item = Row(index);
    return item ? item->text(column).toStdString() : std::string();
}

bool CDownloadList::RowIsBold(int index) const
{
    QTreeWidgetItem* item = Row(index);
    return item && item->font(TitleColumn).bold();
}
