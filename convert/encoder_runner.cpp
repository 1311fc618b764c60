// Forwards the runner's notifications to the converter.
#include "convert/encoder_runner.h"

#include "convert/video_converter.h"

CEncoderRunner::~CEncoderRunner() { Stop(); }

void CEncoderRunner::OnStart(const std::string&)
{
    if (CVideoConverter* owner = m_owner.load())
        owner->OnEncoderStarted();
}

void CEncoderRunner::OnOutput(const std::string& chunk)
{
    if (CVideoConverter* owner = m_owner.load())
        owner->OnEncoderOutput(chunk);
}

void CEncoderRunner::OnErrorOutput(const std::string& chunk)
{
    if (CVideoConverter* owner = m_owner.load())
        owner->OnEncoderError(chunk);
}

void CEncoderRunner::OnExit()
{
    if (CVideoConverter* owner = m_owner.load())
        owner->OnEncoderExit();
}
