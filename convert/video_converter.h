#pragma once
// Conversion of one downloaded video by the external encoder, reported as ConvertEvents.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "convert/output_lines.h"

struct ConvertRequest;  // convert/encode_profiles.h

// Every event the converter reports: {kind, state, code, value}.
struct ConvertEvent {
    int kind;
    int state;
    int code;
    int value;
};

// The only event kind the converter sends.
inline constexpr int CONVERT_EVENT_KIND = 2;

// Converter states, also the `state` of an event.
enum ConvertState : int {
    CONVERT_IDLE = 0,
    CONVERT_STARTED = 1,
    CONVERT_PROGRESS = 2,
    CONVERT_FAILED = 3,
    CONVERT_FINISHED = 4,
};

// Event codes.
enum ConvertCode : int {
    CE_OK = 100,                  // started, progress, finished at 98 % or more, back to idle
    CE_BUSY = 101,                // a conversion is already running
    CE_NO_ENCODER = 102,          // encoder program missing
    CE_ENCODER_NOT_RUNNABLE = 103,// encoder cannot be executed (stands for the run-time library)
    CE_NO_SOURCE = 104,           // the source video does not exist
    CE_UNABLE_TO_START = 105,     // error output "unable to start"
    CE_CANNOT_OPEN_OUTPUT = 106,  // error output "cannot open output file"
    CE_WRITE_ERROR = 107,         // error output "error writing file"
    CE_ENDED_EARLY = 108,         // the encoder ended below 98 %
    CE_NO_VIDEO_STREAM = 109,     // error output "video stream is mandatory!"
    CE_NO_SOURCE_SIZE = 110,      // source size not given / codec could not be opened
    CE_NOT_CREATED = 111,         // the encoder process was not created
    CE_UNKNOWN_ERROR = 112,       // ended while failed/aborting, last error output unmatched
    CE_ABORTED = 113,             // aborted (value -1)
    CE_CRASHED = 114,             // empty argument string / encoder crashed
};

// Event sink: called with the registered context only when both are non-null. Called on the
// caller of Convert/Abort and on the runner's reader and watcher threads; it must not block
// waiting for the UI thread. Returning 1 from a progress event asks the converter to abort.
using ConvertCallback = int (*)(void* context, const ConvertEvent* event);

class CEncoderRunner;
struct EncoderCommandParams;

class CVideoConverter {
public:
    CVideoConverter();
    ~CVideoConverter();  // stops the runner
    CVideoConverter(const CVideoConverter&) = delete;
    CVideoConverter& operator=(const CVideoConverter&) = delete;

    void SetCallback(void* context, ConvertCallback callback);

    // Starts the encoder in the background; returns the output path, or empty when the
    // encoder was not started (the reason has been sent as an event with state 3).
    std::string Convert(const ConvertRequest& request);

    // Cancels the running conversion; ends with {2, 3, 113, -1}.
    void Abort();

    // The encoder's argument string (begins with a blank, no program name), or empty when
    // the source does not exist (then event 104 has been sent).
    std::string BuildEncoderCommand(const EncoderCommandParams& params);

    // Re-encodes a SAMI file to UTF-8: from CP949 unless it already is valid UTF-8.
    static bool ConvertSubtitleToUtf8(const std::string& sourceFile,
                                      const std::string& destinationFile,
                                      const std::string& codePage = "CP949");

    // Notifications from the runner.
    void OnEncoderStarted();
    void OnEncoderOutput(const std::string& text);
    void OnEncoderError(const std::string& text);
    void OnEncoderExit();

    int GetState() const { return m_state.load(); }
    int GetPercent() const { return m_percent.load(); }

    // Overrides for tests and benchmarks: the encoder program (default FindEncoderProgram())
    // and the folder of the temporary subtitle copy (default the program folder).
    void SetEncoderPath(const std::string& path);
    void SetSubtitleFont(const std::string& path);
    void SetWorkFolder(const std::string& folder);

private:
    int Send(int state, int code, int value);
    std::string Refuse(int code);
    // Creates the output file under the first free name; empty when it cannot be created.
    std::string ClaimOutputFile(const ConvertRequest& request, const std::string& sourcePath);
    void RemoveFiles(bool output);
    std::string WorkFolder() const;

    std::atomic<int> m_aborting{0};
    std::atomic<int> m_unmatchedErrorOutput{1};  // reset when a conversion starts
    std::atomic<int> m_state{CONVERT_IDLE};
    std::atomic<int> m_percent{-1};
    mutable std::mutex m_filesLock;  // guards the two file names below
    std::string m_activeSubtitlePath;
    bool m_subtitleIsCopy = false;  // m_activeSubtitlePath is our temporary copy
    std::string m_outputPath;
    std::atomic<ConvertCallback> m_callback{nullptr};
    std::atomic<void*> m_callbackContext{nullptr};
    std::string m_encoderPath;
    std::string m_fontPath;
    std::string m_workFolder;
    COutputLines m_outputLines;  // used by the output reader only
    COutputLines m_errorLines;   // used by the error reader (and Start's refusal) only
    std::unique_ptr<CEncoderRunner> m_runner;
};
