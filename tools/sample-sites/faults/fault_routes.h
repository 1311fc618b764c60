#pragma once
// Routes that misbehave on request, for testing HTTP clients. All answer GET under the
// prefix given to RegisterFaultRoutes (default "/fault"):
//
//   /status/<code>                 answers <code> with the body "status <code>"
//   /redirect?to=<url>[&code=<c>]  answers <c> (default 302) with "Location: <url>" exactly as
//                                  given (absolute, relative, another scheme, empty);
//                                  without `to` there is no Location header
//   /chain/<n>                     n absolute redirects on this host, then "end of chain"
//   /loop                          redirects to itself for ever
//   /body/<n>[?chunked=1]          n bytes of FaultBodyByte, with Content-Length, or
//                                  chunked (no Content-Length)
//   /short/<n>/<sent>              announces n bytes, sends the first <sent>, drops the connection
//   /slow/<n>?chunk=<k>&delay=<ms> n bytes, k at a time, ms between chunks (defaults 1024, 100)
//   /drip/<n>?ms=<ms>              n bytes with Content-Length, one every ms (default 1000)
//   /stall-headers?ms=<ms>         waits ms before it answers "late" (default 10000)
//   /file/<n>?<options>            n bytes served as a file server does (see ranged_body.h):
//                                  ranges with 206 and Content-Range, If-Range, 416 past the end.
//                                  Options: ranges=0 (Range ignored), changing=1 (each request
//                                  gets version k of the body, k counting its requests, with
//                                  new validators), fail=<k> (the first k requests fail...),
//                                  failafter=<k> (...or all after the k-th, failat=<k>: the
//                                  k-th alone; status=<code>
//                                  answers them with code instead of 503...)
//                                  failby=drop (...cut off halfway through the body; drip: half
//                                  the body, then a byte every 100 ms; else 503),
//                                  validator=both|etag|date|none (which validators are sent),
//                                  slow=<ms> (4 KB every ms), rate=<KB/s> (each answer no faster,
//                                  as a CDN caps a connection), maxconn=<k> (503 with
//                                  Retry-After: 1 while k answers are being sent), key=<name> (requests are counted
//                                  per key; default the path)
//   /set-cookie?name=<n>&value=<v>&to=<url>
//                                  302 to <url> with "Set-Cookie: <n>=<v>; Path=/"
//   /stall-body/<n>?after=<k>&ms=<ms>
//                                  sends k of n bytes, waits ms, then the rest (defaults n/2, 10000)
//   /video-page?src=<path>         a page titled "video page" whose one <video> (preload none)
//                                  plays <path> of this server; 400 unless it is a plain path
//
// Stalls and pauses end early when `stopping` returns true (pass it when the server is
// stopped while a client may still be waiting). Headers that drip need a raw server
// (RawReplyServer with a drip).
#include <cstddef>
#include <functional>
#include <string>

namespace httplib {
class Server;
}

namespace sample_sites {

class RequestLog;

// `log`, when given, counts the /file answers being sent at once.
void RegisterFaultRoutes(httplib::Server& server, const std::string& prefix = "/fault",
                         std::function<bool()> stopping = {}, RequestLog* log = nullptr);

// Sleeps `ms` in short slices, ending early when `stopping` returns true, so a stopping
// server need not wait for a long stall.
void Pause(long ms, const std::function<bool()>& stopping);

// Byte i of every body these routes send, and the first n bytes as a text (of version k
// of a changing /file: FaultBodyByte(i + k)).
char FaultBodyByte(std::size_t i);
std::string FaultBody(std::size_t n, int version = 0);

}  // namespace sample_sites
