#pragma once
// What the window can tell the user about a failed conversion or stream fetch.
#include <string>

#include "convert/media_probe.h"

// The last failure event of a job, with the facts that explain it.
struct ConvertFailure {
    int code = 0;                 // the failure event's code (convert_event.h); 0: none
    std::string source;           // the source file or the stream's address
    std::string output;           // the output file
    std::string folder;           // CE_NO_SPACE: the save folder
    long long neededBytes = 0;    // CE_NO_SPACE: what the output is expected to take
    long long freeBytes = 0;      // CE_NO_SPACE: what the folder has left
    OutputProblem problem = OutputProblem::None;  // CE_OUTPUT_INVALID
    double outputSeconds = 0;     // CE_OUTPUT_INVALID: the output's playing time
    double expectedSeconds = 0;   // CE_OUTPUT_INVALID: the source's playing time
};

// A Korean text for the failure, naming the files, folder and sizes where they matter;
// empty for code 0.
std::string ConvertFailureText(const ConvertFailure& failure);

// "812 KB", "12.3 MB", "1.50 GB".
std::string ByteSizeText(long long bytes);
