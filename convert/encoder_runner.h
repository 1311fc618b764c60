#pragma once
// The process runner of the converter: forwards its notifications to the owner.
#include <atomic>

#include "convert/process_runner.h"

class CVideoConverter;

class CEncoderRunner : public CProcessRunner {
public:
    CEncoderRunner() = default;
    ~CEncoderRunner() override;

    void SetOwner(CVideoConverter* owner) { m_owner = owner; }

protected:
    void OnStart(const std::string& arguments) override;
    void OnOutput(const std::string& chunk) override;
    void OnErrorOutput(const std::string& chunk) override;
    void OnExit() override;

private:
    std::atomic<CVideoConverter*> m_owner{nullptr};
};
