#include "platform/dialog_builder.h"

#include "platform/program_icon.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QWidget>

namespace {

const char kIdProperty[] = "dlgCtrlId";

// Rounded a * b / c for non-negative and negative a alike.
int MulDiv(int a, int b, int c)
{
    long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

Qt::Alignment TextAlignment(unsigned style)
{
    if (style & CTL_RIGHT)
        return Qt::AlignRight | Qt::AlignTop;
    if (style & CTL_CENTER)
        return Qt::AlignHCenter | Qt::AlignTop;
    return Qt::AlignLeft | Qt::AlignTop;
}

QWidget* CreateControl(const ControlTemplate& c, QWidget* parent)
{
    const QString text = c.text ? QString::fromUtf8(c.text) : QString();
    switch (c.kind) {
    case ControlKind::Label: {
        auto* label = new QLabel(text, parent);
        label->setAlignment(TextAlignment(c.style));
        label->setWordWrap(true);
        return label;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(parent);
        edit->setReadOnly(c.style & CTL_READONLY);
        if (c.style & CTL_RIGHT)
            edit->setAlignment(Qt::AlignRight);
        return edit;
    }
    case ControlKind::Button: {
        auto* button = new QPushButton(text, parent);
        button->setDefault(c.style & CTL_DEFAULT);
        button->setAutoDefault(false);
        return button;
    }
    case ControlKind::RadioButton:
        return new QRadioButton(text, parent);
    case ControlKind::ComboList: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(false);
        combo->setInsertPolicy(QComboBox::NoInsert);
        return combo;
    }
    case ControlKind::GroupBox: {
        auto* group = new QGroupBox(text, parent);
        group->setFocusPolicy(Qt::NoFocus);
        return group;
    }
    case ControlKind::EtchedLine: {
        auto* line = new QFrame(parent);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    }
    case ControlKind::Frame:
        return new QFrame(parent);
    case ControlKind::Icon: {
        auto* icon = new QLabel(parent);
        icon->setPixmap(ProgramIcon().pixmap(32, 32));
        return icon;
    }
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    case ControlKind::ListView: {
        auto* list = new QTreeWidget(parent);
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        list->setItemsExpandable(false);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setColumnCount(0);
        return list;
    }
    }
    return new QWidget(parent);
}

}  // namespace

DialogUnits DialogUnits::FromFont(const QFont& font)
{
    const QFontMetrics fm(font);
    const int width52 =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Rounded average of the 52 letters, as GdiGetCharDimensions computes it.
    const int baseX = (width52 / 26 + 1) / 2;
    return DialogUnits(baseX > 0 ? baseX : 1, fm.height() > 0 ? fm.height() : 1);
}

int DialogUnits::MapX(int dluX) const { return MulDiv(dluX, m_baseX, 4); }
int DialogUnits::MapY(int dluY) const { return MulDiv(dluY, m_baseY, 8); }

QRect DialogUnits::MapRect(int x, int y, int cx, int cy) const
{
    // Map both corners so that adjacent controls never overlap through rounding.
    const int left = MapX(x), top = MapY(y);
    return QRect(left, top, MapX(x + cx) - left, MapY(y + cy) - top);
}

QSize DialogUnits::MapSize(int cx, int cy) const { return QSize(MapX(cx), MapY(cy)); }

QFont DialogFont(const DialogTemplate& dlg)
{
    QFont font(QStringLiteral("NanumGothic"));
    font.setPointSize(dlg.pointSize > 0 ? dlg.pointSize : 9);
    return font;
}

DialogUnits BuildDialog(QWidget* dialog, int templateId)
{
    const DialogTemplate* dlg = FindDialogTemplate(templateId);
    if (!dlg || !dialog)
        return DialogUnits::FromFont(dialog ? dialog->font() : QFont());

    const QFont font = DialogFont(*dlg);
    dialog->setFont(font);
    const DialogUnits du = DialogUnits::FromFont(font);
    const QSize size = du.MapSize(dlg->cx, dlg->cy);

    if (dlg->caption)
        dialog->setWindowTitle(QString::fromUtf8(dlg->caption));
    if (dlg->style & DLG_MODALFRAME) {
        dialog->setFixedSize(size);
        // A fixed frame: title, system menu and close button, nothing to minimise or maximise.
        if (dialog->isWindow())
            dialog->setWindowFlags((dialog->windowFlags() & Qt::WindowType_Mask) | Qt::CustomizeWindowHint |
                                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    } else if (dlg->style & DLG_RESIZABLE) {
        dialog->resize(size);
        dialog->setMinimumSize(size);  // the layout kit's minimum tracking size
        dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowMinMaxButtonsHint);
    } else {
        dialog->resize(size);
    }

    for (std::size_t i = 0; i < dlg->count; ++i) {
        const ControlTemplate& c = dlg->controls[i];
        QWidget* w = CreateControl(c, dialog);
        w->setProperty(kIdProperty, c.id);
        if (c.id != IDC_STATIC)
            w->setObjectName(QStringLiteral("ctl%1").arg(c.id));
        QRect r = du.MapRect(c.x, c.y, c.cx, c.cy);
        if (c.kind == ControlKind::ComboList)
            r.setHeight(w->sizeHint().height());
        else if (c.kind == ControlKind::Icon && (c.cx == 0 || c.cy == 0))
            r.setSize(QSize(32, 32));
        w->setGeometry(r);
        if (c.kind == ControlKind::Label || c.kind == ControlKind::Icon
            || c.kind == ControlKind::EtchedLine || c.kind == ControlKind::Frame)
            w->setFocusPolicy(Qt::NoFocus);
        if (c.style & CTL_HIDDEN)
            w->hide();
        // A group box is a sibling drawn around other controls; keep it beneath them
        // so that it never takes their clicks.
        if (c.kind == ControlKind::GroupBox)
            w->lower();
    }
    return du;
}

QWidget* GetDlgItem(const QWidget* dialog, int id)
{
    if (!dialog || id == IDC_STATIC)
        return nullptr;
    for (QObject* child : dialog->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && GetDlgCtrlId(w) == id)
            return w;
    }
    return nullptr;
}

int GetDlgCtrlId(const QWidget* control)
{
    const QVariant v = control ? control->property(kIdProperty) : QVariant();
    return v.isValid() ? v.toInt() : IDC_STATIC;
}
