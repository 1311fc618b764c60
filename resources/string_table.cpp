// The string table.
#include "resources/string_table.h"

#include "util/site_hosts.h"

namespace {

struct StringEntry {
    unsigned id;
    const char* text;
};

constexpr StringEntry kStrings[] = {
    {101, "Tovalin..."},
    {105, "유튜브 (YouTube)"},
    {111, "FLV 경로를 찾을 수 없습니다."},
    {112, "저장 폴더를 지정해 주십시오."},
    {113, "다운받을 저장 폴더를 지정해 주십시오."},
    {114, "다운로드"},
    {115, "중지"},
    {116, "저장 폴더를 찾을 수 없습니다."},
    {117, "다운로드가 완료되었습니다."},
    {118, "다운로드가 취소되었습니다."},
    {119, "파일 변환에 실패하였습니다."},
    {120, "FLV 다운로드 중..."},
    {121, "AVI 파일 변환 중..."},
    {122, "타이틀을 입력해 주십시오."},
    {123, "현재 다운로드가 진행 중입니다. 다운로드를 취소 후 종료하시겠습니까?"},
    {124, "Tovalin가 이미 실행 중입니다."},
    {125, "해당 폴더를 찾을 수 없습니다."},
    {134, "다운로드 받을 아이템이 없습니다."},
    {300, "타이틀"},
    {301, "사이트"},
    // Added after the original table.
    {150, "다음 폴더를 열 수 없습니다.\n%s\n\n폴더를 여는 프로그램(xdg-open)이 설치되어 있는지 확인해 주십시오."},
    // The download list's state column, progress labels and the list kept between runs.
    {400, "상태"},
    {401, "대기"},
    {402, "다운로드 %s %%"},
    {403, "변환 %s %%"},
    {404, "변환 대기"},
    {405, "재시도 대기"},
    {406, "실패: %s"},
    {407, "동영상 다운로드 중..."},
    {408, "스트림 다운로드 중..."},
    {409, "이전 목록에서 %s개를 불러왔습니다."},
    {410, "다운로드가 끝났습니다. 실패한 %s개 항목은 목록에 남아 있습니다. '다운로드'를 누르면 다시 시도합니다."},
    {411, "시간 초과"},
    {412, "연결 안 됨"},
    {413, "받다가 끊김"},
    {414, "파일 쓰기 오류"},
    {415, "네트워크 오류"},
    {416, "변환"},
    {417, "저장 폴더로 옮기지 못함"},
    {418, "완료"},
    {419, "MP4 파일 변환 중..."},
    {420, "스트림을 받지 못함"},
    {421, "공간 부족"},
    {422, "변환 결과 이상"},
    {423, "파일 변환에 실패하였습니다.\n%s"},
    {424, "주소 새로 고침"},
    {425, "%s 남음"},
    {426, "인증 필요"},
    {427, "접근 거부"},
    {428, "없음"},
    {429, "사라짐"},
    {430, "요청이 너무 많음"},
    {431, "서버 오류"},
    {432, "요청 거부"},
};

// Tab captions: Korean name, a blank, the configured domain in parentheses, then the
// trailing text each caption has always had.
std::string SiteCaption(const char* name, const std::string& host, const char* trailer)
{
    return std::string(name) + " (" + HostDomain(host) + ")" + trailer;
}

}  // namespace

std::string FormatResString(unsigned id, const std::vector<std::string>& arguments)
{
    const std::string format = LoadResString(id);
    std::string text;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == '%')) {
            // An argument goes in as it is: a "%s" inside it is never filled again.
            if (format[++i] == '%')
                text += '%';
            else if (next < arguments.size())
                text += arguments[next++];
        } else {
            text += format[i];
        }
    }
    return text;
}

std::string LoadResString(unsigned id)
{
    const SiteHosts& hosts = CurrentSiteHosts();
    switch (id) {
    case 102: return SiteCaption("엠엔캐스트", hosts.mncastHost, " ");
    case 103: return SiteCaption("다음", hosts.daumHost, " ");
    case 104: return SiteCaption("앤유", hosts.anduHost, "");
    default: break;
    }
    for (const StringEntry& entry : kStrings) {
        if (entry.id == id) return entry.text;
    }
    return std::string();
}
