// Conversion of one downloaded video by the external encoder.
#include "convert/video_converter.h"

#include "convert/encoder_runner.h"

CVideoConverter::CVideoConverter() : m_runner(std::make_unique<CEncoderRunner>()) {}
CVideoConverter::~CVideoConverter() = default;
void CVideoConverter::SetCallback(void* context, ConvertCallback callback)
{
    m_callbackContext = context;
    m_callback = callback;
}
std::string CVideoConverter::Convert(const ConvertRequest&) { return {}; }
void CVideoConverter::Abort() {}
std::string CVideoConverter::BuildEncoderCommand(const EncoderCommandParams&) { return {}; }
bool CVideoConverter::ConvertSubtitleToUtf8(const std::string&, const std::string&, const std::string&) { return false; }
void CVideoConverter::OnEncoderStarted() {}
void CVideoConverter::OnEncoderOutput(const std::string&) {}
void CVideoConverter::OnEncoderError(const std::string&) {}
void CVideoConverter::OnEncoderExit() {}
void CVideoConverter::SetEncoderPath(const std::string& path) { m_encoderPath = path; }
void CVideoConverter::SetSubtitleFont(const std::string& path) { m_fontPath = path; }
void CVideoConverter::SetWorkFolder(const std::string& folder) { m_workFolder = folder; }
