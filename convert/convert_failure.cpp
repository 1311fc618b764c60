// Texts for failed conversions and stream fetches.
#include "convert/convert_failure.h"

#include <cstdio>

#include "convert/convert_event.h"
#include "convert/encoder_command.h"

namespace {

struct FailureRow {
    int code;
    const char* text;  // {source} {output} {folder} {needed} {free} {problem} are filled in
};

const FailureRow kFailureTexts[] = {
    {CE_BUSY, "이미 변환 중인 파일이 있습니다."},
    {CE_NO_ENCODER, "인코더 프로그램을 찾을 수 없습니다."},
    {CE_ENCODER_NOT_RUNNABLE, "인코더 프로그램을 실행할 수 없습니다."},
    {CE_NO_SOURCE, "원본 동영상 파일이 없습니다.\n원본: {source}"},
    {CE_UNABLE_TO_START, "인코더를 시작할 수 없습니다."},
    {CE_CANNOT_OPEN_OUTPUT, "출력 파일을 만들 수 없습니다.\n파일: {output}"},
    {CE_WRITE_ERROR, "출력 파일을 쓰는 중 오류가 발생하였습니다.\n파일: {output}"},
    {CE_NO_VIDEO_STREAM, "원본에 동영상이 없습니다.\n원본: {source}"},
    {CE_NO_SOURCE_SIZE, "원본 동영상의 크기를 알 수 없습니다.\n원본: {source}"},
    {CE_NOT_CREATED, "인코더 프로세스를 만들 수 없습니다."},
    {CE_UNKNOWN_ERROR, "알 수 없는 오류로 변환에 실패하였습니다.\n원본: {source}"},
    {CE_ABORTED, "변환을 취소하였습니다."},
    {CE_CRASHED, "인코더가 비정상적으로 끝났습니다.\n원본: {source}"},
    {CE_NO_SPACE, "저장 폴더의 남은 공간이 부족하여 변환하지 않았습니다.\n"
                  "폴더: {folder}\n필요한 공간: 약 {needed}\n남은 공간: {free}"},
    {CE_OUTPUT_INVALID, "변환된 파일이 올바르지 않아 지웠습니다({problem}). "
                        "원본 파일은 남겨 두었습니다.\n파일: {output}"},
    {CE_STREAM_UNREADABLE, "스트림 주소를 읽을 수 없습니다.\n주소: {source}"},
};

std::string SecondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

std::string ProblemText(const ConvertFailure& failure)
{
    switch (failure.problem) {
    case OutputProblem::Unreadable:
        return "읽을 수 없는 파일";
    case OutputProblem::NoVideo:
        return "동영상이 없는 파일";
    case OutputProblem::TooShort:
        return "재생 시간 " + SecondsText(failure.outputSeconds) + "초, 원본 " +
               SecondsText(failure.expectedSeconds) + "초";
    case OutputProblem::None:
        break;
    }
    return {};
}

} // namespace

std::string ByteSizeText(long long bytes)
{
    char text[32];
    const double kb = bytes / 1024.0;
    if (kb < 1024)
        std::snprintf(text, sizeof text, "%.0f KB", kb);
    else if (kb < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MB", kb / 1024);
    else
        std::snprintf(text, sizeof text, "%.2f GB", kb / (1024 * 1024));
    return text;
}

std::string ConvertFailureText(const ConvertFailure& failure)
{
    if (failure.code == 0)
        return {};
    std::string text = "변환에 실패하였습니다. (코드 " + std::to_string(failure.code) + ")";
    for (const FailureRow& row : kFailureTexts) {
        if (row.code == failure.code)
            text = row.text;
    }
    return ReplacePlaceholders(text, {{"{source}", failure.source},
                       {"{output}", failure.output},
                       {"{folder}", failure.folder},
                       {"{needed}", ByteSizeText(failure.neededBytes)},
                       {"{free}", ByteSizeText(failure.freeBytes)},
                       {"{problem}", ProblemText(failure)}});
}
