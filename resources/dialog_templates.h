#pragma once
// The program's dialog templates (100 about box, 102 main window, 110 site page,
// 129 settings) as plain tables. Positions are dialog units; platform/dialog_builder.h
// turns a template into widgets. Texts are the templates' own (UTF-8).
#include <cstddef>

enum class ControlKind {
    Label,        // static text
    Edit,         // single-line edit
    Button,       // push button
    RadioButton,  // automatic radio button
    ComboList,    // drop-down list; the rectangle's height is the open list's height
    GroupBox,
    EtchedLine,   // vertical etched line
    Frame,        // static frame (placeholder)
    Icon,         // the program icon (resource 128); width/height 0 = the icon's own size
    ProgressBar,
    ListView,     // report-style list view with a border
};

// Style bits of a control.
enum ControlStyle : unsigned {
    CTL_DEFAULT = 0x01,   // default push button
    CTL_READONLY = 0x02,  // read-only edit
    CTL_RIGHT = 0x04,     // right-aligned text
    CTL_CENTER = 0x08,    // centred text
    CTL_GROUP = 0x10,     // starts a group (radio buttons)
    CTL_HIDDEN = 0x20,    // not visible
};

// An anchor: a point given as percentages of the parent's width and height.
struct Anchor {
    int x = 0;
    int y = 0;
    friend bool operator==(const Anchor&, const Anchor&) = default;
};
inline constexpr Anchor TOP_LEFT{0, 0};
inline constexpr Anchor TOP_RIGHT{100, 0};
inline constexpr Anchor BOTTOM_LEFT{0, 100};
inline constexpr Anchor BOTTOM_RIGHT{100, 100};
inline constexpr Anchor NOANCHOR{-1, -1};  // second corner: keep the control's size

// Control id of statics that are never addressed.
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;  // nullptr = no text
    int x, y, cx, cy;  // dialog units
    unsigned style;    // ControlStyle bits
    Anchor topLeft;      // corner anchors for the resizable layout; a control whose
    Anchor bottomRight;  // anchors are TOP_LEFT/NOANCHOR simply stays put
};

// Window style bits of a template.
enum DialogStyle : unsigned {
    DLG_MODALFRAME = 0x01,  // fixed-size dialog with a system menu
    DLG_RESIZABLE = 0x02,   // resizable frame, minimise and maximise boxes
    DLG_CHILD = 0x04,       // child dialog (a page)
};

struct DialogTemplate {
    int id;
    const char* caption;  // nullptr for a child
    int cx, cy;           // dialog units
    const char* fontFace; // "굴림": NanumGothic stands for it
    int pointSize;
    unsigned style;       // DialogStyle bits
    const ControlTemplate* controls;
    std::size_t count;
};

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_TOVALIN_DIALOG = 102;
inline constexpr int IDD_TOVALIN_PAGE = 110;
inline constexpr int IDD_SETTINGS = 129;
inline constexpr int IDR_MAINFRAME = 128;  // program icon

// The template with this id, or nullptr.
const DialogTemplate* FindDialogTemplate(int id);
// The control with this id in the template, or nullptr (IDC_STATIC is never found).
const ControlTemplate* FindControlTemplate(const DialogTemplate& dlg, int id);
