#pragma once
// Serving a body in ranges, as a file server does: "Range: bytes=..." answered with 206 and
// Content-Range, "If-Range" checked against the body's ETag or Last-Modified, 416 past the
// end. Modes for the tests of resumed downloads: ranges ignored, a body that changes with
// every request, and requests that fail before it is served.
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

namespace httplib {
struct Request;
struct Response;
class DataSink;
}  // namespace httplib

namespace sample_sites {

struct RangeMode {
    bool ranges = true;       // false: a Range header is ignored (200 with the whole body)
    bool changing = false;    // every request sees a new version: new validators, so If-Range fails
    int failFirst = 0;        // the first this many requests fail...
    int failAfter = 0;        // ...or every request after this many...
    int failAt = 0;           // ...or this one...
    int failStatus = 503;     // ...with this status, or:
    bool failByDrop = false;  // ...by dropping the connection halfway through the body; else with 503
    bool failByDrip = false;  // ...by sending half the body, then a byte every 100 ms
};

// What the request numbered `request` (1 for the first) gets under `mode`.
struct RangeTurn {
    int version = 0;      // of the body; 0 unless changing
    bool fail503 = false;  // fails with failStatus
    int failStatus = 503;
    bool dropHalfway = false;
    bool dripHalfway = false;
};
RangeTurn TurnFor(const RangeMode& mode, int request);

// Writes bytes [offset, offset + length) of a body; false drops the connection.
using BodyWriter = std::function<bool(std::size_t offset, std::size_t length, httplib::DataSink& sink)>;

struct RangedBody {
    std::size_t size = 0;
    std::string contentType = "application/octet-stream";
    std::string etag;          // the validators; either may be empty, both are sent when not
    std::string lastModified;
    BodyWriter write;
};

// Answers a GET for `body`. With `turn.fail503` the answer is 503. With `ranges` and one
// range asked for: 206 and the range when If-Range is absent or names a validator of the
// body, 416 when the range starts past the end; anything else gets 200 and the whole body.
// With `turn.dropHalfway` the connection is cut after half of the bytes the answer announces;
// with `turn.dripHalfway` the rest comes a byte every 100 ms.
void ServeRangedBody(const httplib::Request& req, httplib::Response& res, const RangedBody& body, bool ranges,
                     const RangeTurn& turn);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::time_t time);

}  // namespace sample_sites
