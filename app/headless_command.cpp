#include "app/headless_command.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

#include "sites/headless_resolver.h"
#include "sites/video_finder.h"

void SayReason(const std::string& why)
{
    std::fprintf(stderr, "tovalin: %s\n", why.c_str());
}

nlohmann::json FoundObject(const HeadlessAnswer& found)
{
    return {
        {"site", found.site},
        {"title", found.title},
        {"address", found.address},
        {"kind", VideoKindName(found.kind)},
    };
}

void PrintObject(const nlohmann::json& object)
{
    std::printf("%s\n", object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

int SayWhyNothing(const HeadlessAnswer& found, const std::string& address, int nothingCode, int errorCode)
{
    switch (found.outcome) {
    case HeadlessAnswer::Nothing:
        SayReason(found.reason + " (" + address + ")");
        return nothingCode;
    case HeadlessAnswer::LoadFailed:
        SayReason("cannot load " + address + ": " + found.reason);
        return errorCode;
    default:
        SayReason(found.reason + " (" + address + ")");
        return errorCode;
    }
}

void PrepareHeadlessEngine()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\nqt.webenginecontext.debug=false"));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
