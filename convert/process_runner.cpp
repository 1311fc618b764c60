// Runs an external program with its standard streams on pipes.
#include "convert/process_runner.h"

std::vector<std::string> SplitArguments(const std::string&) { return {}; }
CProcessRunner::CProcessRunner() = default;
CProcessRunner::~CProcessRunner() { Stop(); }
bool CProcessRunner::Start(const std::string&, const std::string&, int, int) { return false; }
void CProcessRunner::Stop() {}
bool CProcessRunner::IsRunning() const { return false; }
void CProcessRunner::OnStart(const std::string&) {}
void CProcessRunner::OnOutput(const std::string&) {}
void CProcessRunner::OnErrorOutput(const std::string&) {}
void CProcessRunner::OnExit() {}
