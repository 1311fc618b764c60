#include "download/http_file.h"
#include "download/internet_session.h"
CHttpFile::CHttpFile(CInternetSession&, const SessionOptions&, unsigned long) {}
CHttpFile::~CHttpFile() {}
