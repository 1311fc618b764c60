#pragma once
// Conversion of one downloaded video for a device, reported as ConvertEvents: an AVI by the
// external encoder (mencoder), or an MP4 (H.264 + AAC) by ffmpeg for the phone preset.
#include <string>

#include "convert/convert_event.h"
#include "convert/encoder_job.h"

struct ConvertRequest;  // convert/encode_profiles.h
struct EncoderCommandParams;

class CVideoConverter : public CEncoderJob {
public:
    CVideoConverter();

    // Starts the encoder in the background; returns the output path, or empty when the
    // encoder was not started (the reason has been sent as an event with state 3, and
    // FailureText explains it).
    //
    // Before the encoder starts, the source is read (any container) for its real frame size,
    // which the crop and fit arithmetic uses instead of the size the request states, and for
    // its playing time; the save folder must have room for the expected output (else 115);
    // and the output file is created under the first free name ("[TVL] title (2).avi"...,
    // fitted to 255 bytes), so no file is ever overwritten. After the encoder has finished,
    // the output is read back: unreadable, without video or far shorter than the source, it
    // is deleted and the conversion fails with 116.
    std::string Convert(const ConvertRequest& request);

    // The encoder's argument string (begins with a blank, no program name), or empty when
    // the source does not exist (then event 104 has been sent).
    std::string BuildEncoderCommand(const EncoderCommandParams& params);

    // Re-encodes a SAMI file to UTF-8: from CP949 unless it already is valid UTF-8.
    static bool ConvertSubtitleToUtf8(const std::string& sourceFile,
                                      const std::string& destinationFile,
                                      const std::string& codePage = "CP949");

    // Overrides for tests and benchmarks: the subtitle font, and the folder of the temporary
    // subtitle copy (default the private cache folder). SetEncoderPath (CEncoderJob) replaces
    // the encoder of either kind.
    void SetSubtitleFont(const std::string& path);
    void SetWorkFolder(const std::string& folder);

private:
    // The cleaned output folder, created when missing.
    static std::string OutputFolder(const ConvertRequest& request);
    // Creates the output file under the first free name; empty when it cannot be created.
    static std::string ClaimOutputFile(const ConvertRequest& request, const std::string& folder,
                                       const std::string& sourcePath);
    std::string WorkFolder() const;

    std::string m_fontPath;
    std::string m_workFolder;
};
