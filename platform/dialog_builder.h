#pragma once
// Turns a dialog template (resources/dialog_templates.h) into Qt widgets.
//
// Dialog units follow the dialog font: x = average character width / 4, y = font
// height / 8 (the average is taken over the 52 Latin letters, as Windows does). The
// template's "굴림"/Gulim 9 pt is shown with NanumGothic 9 pt.
//
// Every control becomes a direct child of the target widget, in template order (which
// is the tab order). Controls with an id carry it in the property "dlgCtrlId" and are
// found with GetDlgItem(). Widget kinds:
//   Label -> QLabel (word-wrapped, top-aligned), Edit -> QLineEdit, Button -> QPushButton,
//   RadioButton -> QRadioButton, ComboList -> QComboBox (height from the font; the
//   template height is the open list's), GroupBox -> QGroupBox (kept below its siblings),
//   EtchedLine -> QFrame VLine/Sunken, Frame -> QFrame, Icon -> QLabel with ProgramIcon(),
//   ProgressBar -> QProgressBar (no text), ListView -> QTreeWidget (flat, no root
//   decoration, multi-selection, full-row selection).
#include "resources/dialog_templates.h"

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

// The dialog-unit scale of one font.
class DialogUnits {
public:
    DialogUnits() = default;
    DialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}
    static DialogUnits FromFont(const QFont& font);

    int BaseX() const { return m_baseX; }  // average character width, pixels
    int BaseY() const { return m_baseY; }  // font height, pixels
    int MapX(int dluX) const;               // rounded like MulDiv(x, baseX, 4)
    int MapY(int dluY) const;               // rounded like MulDiv(y, baseY, 8)
    QRect MapRect(int x, int y, int cx, int cy) const;
    QSize MapSize(int cx, int cy) const;

private:
    int m_baseX = 6;
    int m_baseY = 12;
};

// NanumGothic at the template's point size (any face: the templates only name Gulim).
QFont DialogFont(const DialogTemplate& dlg);

// Builds template `templateId` into `dialog`: sets its font, caption (top-level
// templates), client size (fixed for modal frames; minimum size for resizable ones) and
// creates the controls. Returns the scale used. Building an unknown id leaves the
// widget alone and returns the scale of the default font.
DialogUnits BuildDialog(QWidget* dialog, int templateId);

// The control with this id among the direct children of `dialog`, or nullptr.
QWidget* GetDlgItem(const QWidget* dialog, int id);

template <class T>
T* GetDlgItemAs(const QWidget* dialog, int id)
{
    return qobject_cast<T*>(GetDlgItem(dialog, id));
}

// The control id a widget was built with (IDC_STATIC when none).
int GetDlgCtrlId(const QWidget* control);
