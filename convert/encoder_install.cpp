// Finding the encoder and the subtitle fonts.
#include "convert/encoder_install.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "util/path_helpers.h"

namespace fs = std::filesystem;

namespace {

bool IsRegularFile(const std::string& path)
{
    return !path.empty() && FileExists(path);
}

// `name` in the program folder, else the first runnable one in an absolute PATH entry.
std::string FindProgram(const char* name)
{
    std::string local = GetModuleFolder() + "/" + name;
    if (IsRegularFile(local))
        return local;
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string dir = list.substr(start, end - start);
        // An empty entry means the current folder; a relative one is skipped as unsafe.
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + "/" + name;
            if (IsEncoderRunnable(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

} // namespace

std::string FindEncoderProgram()
{
    return FindProgram(kEncoderProgramName);
}

std::string FindFfmpegProgram()
{
    return FindProgram(kFfmpegProgramName);
}

std::string FindEncoderLauncher()
{
    const std::string folder = GetModuleFolder();
    const std::string candidates[] = {
        folder + "/" + kEncoderLauncherName,
        folder + "/../libexec/tovalin/" + kEncoderLauncherName,
#ifdef TOVALIN_LAUNCHER_BUILD_PATH
        TOVALIN_LAUNCHER_BUILD_PATH,
#endif
    };
    for (const std::string& candidate : candidates) {
        if (IsEncoderRunnable(candidate))
            return candidate;
    }
    return {};
}

bool IsEncoderRunnable(const std::string& encoderPath)
{
    return IsRegularFile(encoderPath) && access(encoderPath.c_str(), X_OK) == 0;
}

std::string FindFirstFile(const std::vector<std::string>& candidates)
{
    for (const std::string& candidate : candidates) {
        // stat() follows links: a packaged link to the system's font counts by its target,
        // and a dangling one is as missing as no file.
        if (IsRegularFile(candidate)) {
            std::error_code ec;
            fs::path canonical = fs::weakly_canonical(candidate, ec);
            return ec ? candidate : canonical.string();
        }
    }
    return {};
}

std::string FindFallbackSubtitleFont()
{
    std::string folder = GetModuleFolder();
    return FindFirstFile({
        folder + "/" + kFallbackFontName,
        folder + "/../share/tovalin/" + kFallbackFontName,
#ifdef TOVALIN_BUILD_DATA_DIR
        std::string(TOVALIN_BUILD_DATA_DIR) + "/" + kFallbackFontName,
#endif
    });
}

std::string FindSystemKoreanFont()
{
    std::string result;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return result;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=ko"));
    if (pattern) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult res = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &res);
        if (match) {
            // fontconfig always returns some font; take it only when it covers Korean.
            FcLangSet* langs = nullptr;
            FcChar8* file = nullptr;
            if (FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
                FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ko")) == FcLangEqual &&
                FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
                result = reinterpret_cast<const char*>(file);
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return IsRegularFile(result) ? result : std::string();
}

std::string ChooseSubtitleFont()
{
    std::string font = FindSystemKoreanFont();
    return font.empty() ? FindFallbackSubtitleFont() : font;
}

bool IsEncoderInstalled()
{
    std::string encoder = FindEncoderProgram();
    return !encoder.empty() && IsEncoderRunnable(encoder) && !FindFallbackSubtitleFont().empty();
}
