#pragma once
// The diagnostic trace of the download engine: silent unless the environment variable
// TOVALIN_TRACE is set, then written to standard error.
void DownloadTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
