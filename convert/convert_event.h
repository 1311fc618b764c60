#pragma once
// The events a conversion (and a stream fetch) reports: {kind, state, code, value}.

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
    CE_CANNOT_OPEN_OUTPUT = 106,  // error output "cannot open output file"; output not creatable
    CE_WRITE_ERROR = 107,         // error output "error writing file"; a stream's segment
                                  // could not be written
    CE_ENDED_EARLY = 108,         // the encoder ended below 98 %
    CE_NO_VIDEO_STREAM = 109,     // error output "video stream is mandatory!"
    CE_NO_SOURCE_SIZE = 110,      // source size not given / codec could not be opened
    CE_NOT_CREATED = 111,         // the encoder process was not created
    CE_UNKNOWN_ERROR = 112,       // ended while failed/aborting, last error output unmatched;
                                  // ffmpeg ended with a failure status and no known text
    CE_ABORTED = 113,             // aborted (value -1)
    CE_CRASHED = 114,             // empty argument string / encoder crashed
    CE_NO_SPACE = 115,            // the save folder has less free space than the output needs
    CE_OUTPUT_INVALID = 116,      // the finished output is unreadable, has no video or is far
                                  // shorter than the source; it has been deleted
    CE_STREAM_UNREADABLE = 117,   // a stream's address is not http(s); its playlist or
                                  // manifest could not be fetched, lists nothing to play, is
                                  // live or protected; or a segment or key could not be had
};

// Event sink: called with the registered context only when both are non-null. Called on the
// caller of Convert/Abort and on the runner's reader and watcher threads; it must not block
// waiting for the UI thread. Returning 1 from a progress event asks the converter to abort.
using ConvertCallback = int (*)(void* context, const ConvertEvent* event);
