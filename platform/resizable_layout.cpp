#include "platform/resizable_layout.h"

#include "platform/dialog_builder.h"

#include <QEvent>
#include <QSizeGrip>
#include <QWidget>

CResizableLayout::CResizableLayout(QWidget* parent) : QObject(parent), m_parent(parent)
{
    m_grip = new QSizeGrip(parent);
    m_grip->resize(m_grip->sizeHint());
    UpdateSizeGrip();
    parent->installEventFilter(this);
}

CResizableLayout::~CResizableLayout()
{
    if (m_parent)
        m_parent->removeEventFilter(this);
}

QPoint CResizableLayout::AnchorPoint(Anchor a, const QSize& size)
{
    // Integer rounding like the original kit: size * percent / 100.
    return QPoint(size.width() * a.x / 100, size.height() * a.y / 100);
}

bool CResizableLayout::AddAnchor(QWidget* control, Anchor topLeft, Anchor bottomRight)
{
    if (!control || control->parentWidget() != m_parent)
        return false;
    if (bottomRight == NOANCHOR)
        bottomRight = topLeft;
    RemoveAnchor(control);
    const QSize size = m_parent->size();
    const QRect r = control->geometry();
    // QRect::bottomRight() is inclusive; keep the exclusive corner.
    const QPoint br(r.x() + r.width(), r.y() + r.height());
    m_items.push_back({control, topLeft, bottomRight, r.topLeft() - AnchorPoint(topLeft, size),
                       br - AnchorPoint(bottomRight, size)});
    return true;
}

bool CResizableLayout::AddAnchor(int id, Anchor topLeft, Anchor bottomRight)
{
    return AddAnchor(GetDlgItem(m_parent, id), topLeft, bottomRight);
}

void CResizableLayout::AddTemplateAnchors(const DialogTemplate& dlg)
{
    for (std::size_t i = 0; i < dlg.count; ++i) {
        const ControlTemplate& c = dlg.controls[i];
        const bool staysPut = c.topLeft == TOP_LEFT
            && (c.bottomRight == NOANCHOR || c.bottomRight == TOP_LEFT);
        if (c.id != IDC_STATIC && !staysPut)
            AddAnchor(c.id, c.topLeft, c.bottomRight);
    }
}

void CResizableLayout::RemoveAnchor(QWidget* control)
{
    std::erase_if(m_items, [control](const Item& item) { return item.control == control; });
}

void CResizableLayout::RemoveAllAnchors() { m_items.clear(); }

void CResizableLayout::ArrangeLayout()
{
    const QSize size = m_parent->size();
    for (const Item& item : m_items) {
        if (!item.control)
            continue;
        const QPoint tl = AnchorPoint(item.topLeft, size) + item.marginTopLeft;
        const QPoint br = AnchorPoint(item.bottomRight, size) + item.marginBottomRight;
        item.control->setGeometry(QRect(tl, QSize(br.x() - tl.x(), br.y() - tl.y())));
    }
    PlaceSizeGrip();
}

void CResizableLayout::ShowSizeGrip(bool show)
{
    m_showGrip = show;
    UpdateSizeGrip();
}

void CResizableLayout::UpdateSizeGrip()
{
    // A grip only sizes a window: a parent made on its own and then put into a sheet (as
    // the site pages are) loses it.
    m_grip->setVisible(m_showGrip && m_parent->isWindow());
    PlaceSizeGrip();
}

bool CResizableLayout::IsSizeGripVisible() const { return !m_grip->isHidden(); }

void CResizableLayout::PlaceSizeGrip()
{
    const QSize s = m_grip->size();
    m_grip->move(m_parent->width() - s.width(), m_parent->height() - s.height());
    m_grip->raise();
}

bool CResizableLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_parent && event->type() == QEvent::Resize) {
        ArrangeLayout();
        emit Arranged();
    } else if (watched == m_parent && event->type() == QEvent::ParentChange) {
        UpdateSizeGrip();
    }
    return QObject::eventFilter(watched, event);
}
