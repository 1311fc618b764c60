#include "resources/string_table.h"
#include "util/site_hosts.h"

#include <gtest/gtest.h>

TEST(StringTable, QuotedTexts)
{
    struct Case {
        unsigned id;
        const char* text;
    } cases[] = {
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
        {0, ""},
        {100, ""},
        {999, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadResString(c.id), c.text) << c.id;
}

TEST(StringTable, CaptionsShowConfiguredDomains)
{
    SiteHosts saved = CurrentSiteHosts();
    EXPECT_EQ(LoadResString(102), "엠엔캐스트 (" + saved.mncastHost + ") ");
    EXPECT_EQ(LoadResString(103), "다음 (" + saved.daumHost + ") ");
    EXPECT_EQ(LoadResString(104), "앤유 (" + saved.anduHost + ")");

    CurrentSiteHosts().mncastHost = "127.0.0.1:8080";
    CurrentSiteHosts().daumHost = "daum.test";
    CurrentSiteHosts().anduHost = "[::1]:9000";
    EXPECT_EQ(LoadResString(102), "엠엔캐스트 (127.0.0.1) ");
    EXPECT_EQ(LoadResString(103), "다음 (daum.test) ");
    EXPECT_EQ(LoadResString(104), "앤유 ([::1])");
    CurrentSiteHosts() = saved;
}

TEST(SiteHosts, HostDomain)
{
    struct Case {
        const char* host;
        const char* domain;
    } cases[] = {
        {"www.mncast.com", "www.mncast.com"}, {"127.0.0.1:8080", "127.0.0.1"}, {"localhost:", "localhost"},
        {"[::1]:80", "[::1]"},                {"[::1]", "[::1]"},            {"::1", "::1"},
        {"host:abc", "host:abc"},
    };
    for (const Case& c : cases) EXPECT_EQ(HostDomain(c.host), c.domain) << c.host;
}

TEST(StringTable, FormattedTextsTakeTheirArgumentsAsTheyAre)
{
    EXPECT_EQ(LoadResString(150), "다음 폴더를 열 수 없습니다.\n%s\n\n"
                                  "폴더를 여는 프로그램(xdg-open)이 설치되어 있는지 확인해 주십시오.");
    const std::string folder = "/home/사용자/100% %s 동영상";
    const std::string text = FormatResString(150, {folder});
    EXPECT_EQ(text, "다음 폴더를 열 수 없습니다.\n" + folder + "\n\n"
                    "폴더를 여는 프로그램(xdg-open)이 설치되어 있는지 확인해 주십시오.");
    EXPECT_EQ(FormatResString(150, {}).find('%'), std::string::npos);  // a missing argument: empty
    EXPECT_EQ(FormatResString(111, {"x"}), LoadResString(111));       // a text without places
}
