// Dialog templates 100, 102, 110 and 129 as tables.
#include "resources/dialog_templates.h"

#include <iterator>

namespace {

constexpr Anchor TL = TOP_LEFT;
constexpr Anchor TR = TOP_RIGHT;
constexpr Anchor BR = BOTTOM_RIGHT;
constexpr Anchor NO = NOANCHOR;

using K = ControlKind;

// 100: about box
constexpr ControlTemplate kAbout[] = {
    {IDC_STATIC, K::Icon, nullptr, 12, 10, 0, 0, 0, TL, NO},
    {1024, K::Label, "Tovalin 버전 1.0", 40, 10, 119, 8, 0, TL, NO},
    {IDC_STATIC, K::Label, "만든이: Tovalin 개발팀", 40, 25, 119, 8, 0, TL, NO},
    {IDC_STATIC, K::Label, "Tovalin 개발팀이 만든 동영상 다운로더입니다.", 7, 87, 197, 8, CTL_CENTER, TL, NO},
    {IDOK, K::Button, "확인", 154, 103, 50, 14, CTL_DEFAULT | CTL_GROUP, TL, NO},
};

// 102: main window
constexpr ControlTemplate kMain[] = {
    {IDC_STATIC, K::Label, "타이틀: ", 8, 9, 33, 8, CTL_RIGHT, TL, NO},
    {1011, K::Edit, nullptr, 45, 5, 276, 14, 0, TL, NO},
    // 1029: the address edit's label; the window names what the shown tab finds in it, so
    // it has room for the longer name.
    {1029, K::Label, "FLV 경로: ", 2, 25, 39, 8, CTL_RIGHT, TL, NO},
    {1010, K::Edit, nullptr, 45, 21, 276, 14, CTL_READONLY, TL, NO},
    {IDC_STATIC, K::Label, "저장폴더: ", 8, 41, 33, 8, CTL_RIGHT, TL, NO},
    {1017, K::Edit, nullptr, 45, 37, 206, 14, CTL_READONLY, TL, NO},
    {1018, K::Button, "...", 255, 37, 19, 14, 0, TL, NO},
    {1020, K::Button, "폴더열기", 277, 37, 44, 14, 0, TL, NO},
    {1006, K::Button, "<< 이전", 5, 58, 49, 26, 0, TL, NO},
    {1007, K::Button, "다음 >>", 58, 58, 49, 26, 0, TL, NO},
    {1008, K::Button, "새로고침", 111, 58, 49, 26, 0, TL, NO},
    {1016, K::Button, "홈", 164, 58, 49, 26, 0, TL, NO},
    {IDC_STATIC, K::EtchedLine, nullptr, 220, 60, 1, 25, 0, TL, NO},
    {1015, K::Button, "환경설정", 227, 58, 49, 26, 0, TL, NO},
    {1019, K::Button, "대하여", 280, 58, 49, 26, 0, TL, NO},
    // The list's column of the window is wider than the original template's, so that a row
    // shows its title, site and state side by side: the sheet gives up the room.
    {1005, K::Frame, nullptr, 7, 95, 221, 258, CTL_HIDDEN, TL, BR},
    {1027, K::Button, "추가", 333, 7, 65, 18, 0, TR, NO},
    {1026, K::Button, "삭제", 333, 30, 65, 18, 0, TR, NO},
    {1013, K::Button, "다운로드", 404, 7, 65, 41, CTL_DEFAULT, TR, NO},
    {1028, K::Label, "아이템이 추가되면 자동으로 다운로드가 시작됩니다.", 333, 64, 136, 18, 0, TR, NO},
    {1014, K::Label, "0 %", 233, 98, 236, 11, CTL_RIGHT, TR, NO},
    {1012, K::ProgressBar, nullptr, 233, 112, 236, 11, 0, TR, NO},
    {1025, K::ListView, nullptr, 233, 131, 236, 222, 0, TR, BR},
};

// 110: site page
constexpr ControlTemplate kPage[] = {
    {1004, K::Frame, nullptr, 5, 5, 235, 215, CTL_HIDDEN, TL, BR},
};

// 129: settings (resource order = tab order)
constexpr ControlTemplate kSettings[] = {
    {1021, K::RadioButton, "원본 그대로 다운로드 (flv, mp4, webm…)", 21, 23, 150, 10, CTL_GROUP, TL, NO},
    {1022, K::RadioButton, "디바이스용 (MP3/PDA)으로 다운로드 (avi)", 21, 39, 150, 10, 0, TL, NO},
    {1023, K::ComboList, nullptr, 67, 82, 94, 91, CTL_GROUP, TL, NO},
    {1026, K::ComboList, nullptr, 67, 100, 94, 92, 0, TL, NO},
    {1024, K::ComboList, nullptr, 67, 119, 94, 104, 0, TL, NO},
    {1025, K::ComboList, nullptr, 67, 139, 94, 91, 0, TL, NO},
    {1027, K::ComboList, nullptr, 67, 159, 94, 88, 0, TL, NO},
    {IDOK, K::Button, "적용", 73, 189, 50, 14, CTL_DEFAULT, TL, NO},
    {IDCANCEL, K::Button, "닫기", 127, 189, 50, 14, 0, TL, NO},
    {IDC_STATIC, K::GroupBox, "동영상 환경설정", 7, 7, 171, 51, 0, TL, NO},
    {IDC_STATIC, K::Label, "프리셋 : ", 33, 86, 28, 8, CTL_RIGHT, TL, NO},
    {IDC_STATIC, K::GroupBox, "화질 설정", 7, 66, 171, 116, 0, TL, NO},
    {IDC_STATIC, K::Label, "해상도 : ", 33, 122, 28, 8, CTL_RIGHT, TL, NO},
    {IDC_STATIC, K::Label, "비트레이트 : ", 19, 141, 42, 8, CTL_RIGHT, TL, NO},
    {IDC_STATIC, K::Label, "프레임 : ", 33, 160, 28, 8, CTL_RIGHT, TL, NO},
    {IDC_STATIC, K::Label, "코덱 : ", 38, 103, 22, 8, CTL_RIGHT, TL, NO},
};

constexpr DialogTemplate kTemplates[] = {
    {IDD_ABOUTBOX, "Tovalin 정보", 211, 124, "굴림", 9, DLG_MODALFRAME, kAbout, std::size(kAbout)},
    {IDD_TOVALIN_DIALOG, "Tovalin", 474, 360, "굴림", 9, DLG_RESIZABLE, kMain, std::size(kMain)},
    {IDD_TOVALIN_PAGE, nullptr, 247, 226, "굴림", 9, DLG_CHILD, kPage, std::size(kPage)},
    {IDD_SETTINGS, "환경설정", 185, 210, "굴림", 9, DLG_MODALFRAME, kSettings, std::size(kSettings)},
};

}  // namespace

const DialogTemplate* FindDialogTemplate(int id)
{
    for (const DialogTemplate& t : kTemplates) {
        if (t.id == id)
            return &t;
    }
    return nullptr;
}

const ControlTemplate* FindControlTemplate(const DialogTemplate& dlg, int id)
{
    if (id == IDC_STATIC)
        return nullptr;
    for (std::size_t i = 0; i < dlg.count; ++i) {
        if (dlg.controls[i].id == id)
            return &dlg.controls[i];
    }
    return nullptr;
}
