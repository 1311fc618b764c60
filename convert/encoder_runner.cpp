// Forwards the runner's notifications to the job.
#include "convert/encoder_runner.h"

#include "convert/encoder_job.h"

CEncoderRunner::~CEncoderRunner() { Stop(); }

void CEncoderRunner::OnStart(const std::string&)
{
    if (CEncoderJob* owner = m_owner.load())
        owner->OnEncoderStarted();
}

void CEncoderRunner::OnOutput(const std::string& chunk)
{
    if (CEncoderJob* owner = m_owner.load())
        owner->OnEncoderOutput(chunk);
}

void CEncoderRunner::OnErrorOutput(const std::string& chunk)
{
    if (CEncoderJob* owner = m_owner.load())
        owner->OnEncoderError(chunk);
}

void CEncoderRunner::OnExit()
{
    if (CEncoderJob* owner = m_owner.load())
        owner->OnEncoderExit();
}
