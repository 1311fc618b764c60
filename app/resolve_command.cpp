#include "app/resolve_command.h"

#include <QApplication>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/headless_command.h"
#include "settings/app_config.h"
#include "sites/browser_profile.h"
#include "sites/headless_resolver.h"
#include "sites/web_address.h"
#include "util/site_hosts.h"

namespace {

// Loads the page and waits for its answer; returns the exit code.
int LoadAndResolve(const std::string& address, int waitSeconds)
{
    const HeadlessAnswer found = ResolveHeadless(address, waitSeconds);
    if (found.outcome != HeadlessAnswer::Found)
        return SayWhyNothing(found, address, CResolveCommand::kNothing, CResolveCommand::kError);
    PrintObject(FoundObject(found));
    return CResolveCommand::kFound;
}

}  // namespace

bool CResolveCommand::WaitSeconds(int argc, char** argv, int& seconds, std::string& error)
{
    seconds = kDefaultWaitSeconds;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wait") != 0)
            continue;
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        char* end = nullptr;
        errno = 0;
        const long parsed = std::strtol(value, &end, 10);
        if (*value < '0' || *value > '9' || *end != '\0' || errno != 0 || parsed > 3600) {
            error = std::string("--wait needs a number of seconds from 0 to 3600, not \"") + value + "\"";
            return false;
        }
        seconds = static_cast<int>(parsed);
    }
    return true;
}

int CResolveCommand::Run(const std::string& typed, int& argc, char** argv)
{
    const std::string address = NormalizeTypedAddress(typed);
    if (address.empty()) {
        SayReason("not an http or https address: " + typed);
        return kError;
    }
    int waitSeconds = kDefaultWaitSeconds;
    std::string error;
    if (!WaitSeconds(argc, argv, waitSeconds, error)) {
        SayReason(error);
        return kError;
    }
    // The services' hosts, read only: this values object is never saved.
    ConfigValues scratch;
    CAppConfig(scratch).Load(CAppConfig::DefaultPath());

    PrepareHeadlessEngine();
    QApplication app(argc, argv);
    // The window may hold the profile: this engine works on a copy of its cookies.
    CBrowserProfile::Get(CBrowserProfile::Mode::Copy);
    return LoadAndResolve(address, waitSeconds);
}

std::string CResolveCommand::HelpText()
{
    return "사용법: tovalin [--resume | --resolve 주소 [--wait 초] | --get 주소 ... | --help]\n"
           "\n"
           "  (인자 없이)       창을 엽니다.\n"
           "  --resume          창을 열고, 지난번에 끝나지 않은 다운로드 목록을 바로 이어서 받습니다.\n"
           "  --resolve 주소    창 없이 페이지를 열어 탭과 같은 규칙으로 동영상을 찾고,\n"
           "                    찾은 것을 JSON 객체 하나로 표준 출력에 씁니다. 예:\n"
           "                    {\"site\": \"web\", \"title\": \"제목\", \"address\": \"https://...\", \"kind\": \"file\"}\n"
           "                    site: mncast, daum, andu, youtube 또는 web (일반 동영상 찾기)\n"
           "                    kind: file (파일), hls (HLS 스트림) 또는 dash (DASH 스트림)\n"
           "                    페이지를 연 뒤 동영상이 아직 없으면 늦게 시작하는 플레이어를\n"
           "                    --wait 초 동안 (기본 10초) 기다리고, 찾는 즉시 끝냅니다.\n"
           "                    http:// 나 https:// 없이 쓴 주소에는 https:// 를 붙입니다.\n"
           "                    종료 코드: 0 찾음, 1 페이지는 열었지만 동영상이 없거나 저장할 수 없음\n"
           "                    (재생을 눌러야 나타나는 플레이어도),\n"
           "                    2 페이지를 열 수 없음 또는 다른 오류 (이유는 표준 오류에).\n"
           "                    잠금, 다운로드 목록, data.xml은 건드리지 않습니다\n"
           "                    (data.xml의 Sites 호스트만 읽습니다).\n"
           "  --get 주소 [--to 폴더] [--preset N] [--wait 초]\n"
           "                    창 없이 페이지를 열어 동영상을 찾고, 페이지의 세션(브라우저의\n"
           "                    User-Agent, 페이지 주소를 Referer로, 브라우저의 쿠키)으로 받아\n"
           "                    폴더(기본: data.xml의 저장 폴더, 없으면 동영상 폴더)에 저장합니다.\n"
           "                    같은 이름이 있으면 \"제목 (2)\"처럼 새 이름을 씁니다.\n"
           "                    --preset N: 환경설정의 프리셋 0-7로 변환합니다 (없으면 원본 그대로).\n"
           "                    --wait 초: 늦게 시작하는 플레이어를 기다리는 시간 (기본 10).\n"
           "                    진행은 표준 오류에, 결과는 표준 출력에 JSON 객체 하나로:\n"
           "                    {\"site\", \"title\", \"address\", \"kind\", \"file\", \"bytes\"}\n"
           "                    종료 코드: 0 저장함, 1 동영상 없음, 2 페이지를 열 수 없음,\n"
           "                    3 다운로드 또는 변환 실패, 130 Ctrl+C로 멈춤 (받던 파일은 지웁니다).\n"
           "                    창이 열려 있어도 됩니다: 잠금, 다운로드 목록, data.xml, 브라우저\n"
           "                    프로필은 건드리지 않고 쿠키의 사본만 씁니다.\n"
           "  --help            이 도움말을 보여 줍니다.\n";
}
