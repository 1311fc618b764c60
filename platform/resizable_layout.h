#pragma once
// The resizable-layout kit: anchored child controls follow their parent's size.
//
// An anchor is a point given in percent of the parent's width and height
// (resources/dialog_templates.h: TOP_LEFT, TOP_RIGHT, BOTTOM_RIGHT, ...). When a
// control is anchored, the distance of its top-left corner to the first anchor point
// and of its bottom-right corner to the second is recorded from the current geometry;
// on every resize of the parent both corners keep those distances. With NOANCHOR as
// the second anchor the control keeps its size (both corners follow the first point).
//
// The layout also owns the size grip of the parent's bottom-right corner. It shows only
// while the parent is a top-level window (never on a page inside a sheet), unless hidden.
//
//   CResizableLayout layout(this);
//   layout.AddAnchor(1005, TOP_LEFT, BOTTOM_RIGHT);
//   layout.AddAnchor(1013, TOP_RIGHT);
//   connect(&layout, &CResizableLayout::Arranged, ...);  // after the controls moved
#include "resources/dialog_templates.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <vector>

class QSizeGrip;
class QWidget;

class CResizableLayout : public QObject {
    Q_OBJECT
public:
    explicit CResizableLayout(QWidget* parent);
    ~CResizableLayout() override;

    // Anchors a direct child of the parent (by widget or by control id). Anchoring a
    // control again replaces its anchors. Returns false for an unknown control.
    bool AddAnchor(QWidget* control, Anchor topLeft, Anchor bottomRight = NOANCHOR);
    bool AddAnchor(int id, Anchor topLeft, Anchor bottomRight = NOANCHOR);
    // Anchors every control of the template with its table anchors (controls
    // anchored TOP_LEFT/NOANCHOR stay put and are skipped).
    void AddTemplateAnchors(const DialogTemplate& dlg);
    void RemoveAnchor(QWidget* control);
    void RemoveAllAnchors();

    // Moves every anchored control for the parent's current size.
    void ArrangeLayout();

    // Shows (the default) or hides the grip; it still shows only on a top-level parent.
    void ShowSizeGrip(bool show);
    bool IsSizeGripVisible() const;

signals:
    // Emitted after the controls were moved for a resize.
    void Arranged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Item {
        QPointer<QWidget> control;
        Anchor topLeft;
        Anchor bottomRight;
        QPoint marginTopLeft;
        QPoint marginBottomRight;
    };
    static QPoint AnchorPoint(Anchor a, const QSize& size);
    void UpdateSizeGrip();
    void PlaceSizeGrip();

    QWidget* m_parent;
    std::vector<Item> m_items;
    QSizeGrip* m_grip = nullptr;
    bool m_showGrip = true;
};
