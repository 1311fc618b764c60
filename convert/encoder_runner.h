#pragma once
// The process runner of a conversion or stream fetch: forwards its notifications to the owner.
#include <atomic>

#include "convert/process_runner.h"

class CEncoderJob;

class CEncoderRunner : public CProcessRunner {
public:
    CEncoderRunner() = default;
    ~CEncoderRunner() override;

    void SetOwner(CEncoderJob* owner) { m_owner = owner; }

protected:
    void OnStart(const std::string& arguments) override;
    void OnOutput(const std::string& chunk) override;
    void OnErrorOutput(const std::string& chunk) override;
    void OnExit() override;

private:
    std::atomic<CEncoderJob*> m_owner{nullptr};
};
