#pragma once
// One HTTP request over libcurl, driven by the thread that calls it.
#include <cstdint>
#include <string>

class CInternetSession;
class CAbortSignal;
struct SessionOptions;

class CHttpFile {
public:
    CHttpFile(CInternetSession& session, const SessionOptions& options, unsigned long context);
    ~CHttpFile();
};
