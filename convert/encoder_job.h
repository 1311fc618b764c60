#pragma once
// What a conversion and a stream fetch share: one encoder process at a time, started through
// the process runner; its progress and failures read from its output; the events sent for
// them; the check of the finished file; Abort; and the text that explains a failure.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "convert/convert_event.h"
#include "convert/convert_failure.h"
#include "convert/output_lines.h"

class CEncoderRunner;

class CEncoderJob {
public:
    CEncoderJob();
    // Ends a running encoder and removes its partial output, without sending events. A
    // subclass with threads of its own ends them first.
    virtual ~CEncoderJob();
    CEncoderJob(const CEncoderJob&) = delete;
    CEncoderJob& operator=(const CEncoderJob&) = delete;

    void SetCallback(void* context, ConvertCallback callback);

    // Cancels the running encoder; ends with {2, 3, 113, -1}.
    virtual void Abort();

    int GetState() const { return m_state.load(); }
    int GetPercent() const { return m_percent.load(); }

    // A Korean text explaining the last failure event (state 3) since the last start, naming
    // the files, the folder and the sizes where they matter; empty when there was none.
    std::string FailureText() const;
    ConvertFailure LastFailure() const;

    // The encoder program used instead of the one found on the system (tests, benchmarks).
    void SetEncoderPath(const std::string& path) { m_encoderPath = path; }

    // Notifications from the runner.
    void OnEncoderStarted();
    void OnEncoderOutput(const std::string& text);
    void OnEncoderError(const std::string& text);
    void OnEncoderExit();

protected:
    // How the running encoder reports.
    enum class EncoderKind : int {
        // mencoder: status lines "Pos: ... (NN%)", fatal texts of the error table; its exit
        // status is not read.
        Mencoder,
        // ffmpeg: "-progress" lines (out_time_us) against the expected playing time; a few
        // fatal texts; an exit status other than 0 fails the run.
        Ffmpeg,
    };
    struct EncoderRun {
        EncoderKind kind = EncoderKind::Mencoder;
        std::string program;
        std::vector<std::string> words;  // the arguments, without the program
        double expectedSeconds = 0;      // playing time the output should have; 0: unknown
        bool requireVideo = true;        // an output without video fails the run
        // Progress the job has reported itself before the encoder (it has announced the
        // start too); the encoder's own progress fills the rest up to 100.
        int firstPercent = 0;
    };

    // Starts a run for `source` (a file or an address, named in failure texts): false, after
    // sending {2, 3, 101, 0}, when an encoder is running; otherwise forgets the last failure.
    bool BeginRun(const std::string& source);
    // A run that did not start: state 3 and the failure event; the output name is forgotten
    // (the caller removes a file it made). Returns empty for the caller to return.
    std::string Refuse(int code, ConvertFailure details = {});
    // The output file made for the run: removed when the run fails or is aborted.
    void SetOutputFile(const std::string& path);
    std::string OutputFile() const;
    // Starts the encoder. On failure the output file and the temporary file are removed and
    // {2, 3, 111, 0} sent.
    bool StartEncoder(const EncoderRun& run);
    // The encoder to run: the overriding program, else `found`. Empty after refusing the run
    // ({2, 3, 102, 0} or {2, 3, 103, 0}) when it is missing or cannot be executed.
    std::string UsableEncoder(const std::string& found);
    // A file or folder of the run (a subtitle copy, a folder of stream segments) removed
    // with all it holds when the run ends in any way.
    void SetTemporaryFile(const std::string& path);
    // Removes the temporary file, and with output also the output file; forgets both names.
    void RemoveFiles(bool output);
    // Sends one event; a failure event (state 3) is kept for FailureText, with details.
    int Send(int state, int code, int value, const ConvertFailure* details = nullptr);
    // For work the job does before its encoder: the start event, and progress events
    // whenever the percentage rises (an answer of 1 aborts the run).
    void AnnounceStart();
    void RaisePercent(int value);

    std::atomic<int> m_state{CONVERT_IDLE};

private:
    void ReadStatusLines(const std::string& chunk);
    void ReadFfmpegProgress(const std::string& chunk);
    void FinishRun();

    std::atomic<int> m_percent{-1};
    std::unique_ptr<CEncoderRunner> m_runner;
    std::atomic<int> m_aborting{0};
    std::atomic<int> m_unmatchedErrorOutput{1};  // reset when a run starts
    std::atomic<EncoderKind> m_kind{EncoderKind::Mencoder};
    std::atomic<double> m_expectedSeconds{0};
    std::atomic<int> m_firstPercent{0};
    std::atomic<bool> m_requireVideo{true};
    mutable std::mutex m_filesLock;  // guards the names and the failure below
    std::string m_outputPath;
    std::string m_temporaryFile;
    std::string m_source;
    ConvertFailure m_failure;
    std::atomic<ConvertCallback> m_callback{nullptr};
    std::atomic<void*> m_callbackContext{nullptr};
    std::string m_encoderPath;
    COutputLines m_outputLines;  // used by the output reader only
    COutputLines m_errorLines;   // used by the error reader (and a refused start) only
};
