#include "fault_routes.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ranged_body.h"
#include "request_log.h"

namespace sample_sites {

namespace {

using Stopping = std::function<bool()>;

long ParamOr(const httplib::Request& req, const char* name, long fallback) {
    if (!req.has_param(name)) return fallback;
    return std::strtol(req.get_param_value(name).c_str(), nullptr, 10);
}

size_t MatchNumber(const httplib::Request& req, size_t index) {
    return static_cast<size_t>(std::strtoull(req.matches[index].str().c_str(), nullptr, 10));
}

// Writes bytes [offset, offset + size) of the body pattern (of a version of it).
bool WritePattern(httplib::DataSink& sink, size_t offset, size_t size, int version = 0) {
    char buffer[16384];
    while (size > 0) {
        const size_t n = std::min(size, sizeof buffer);
        for (size_t i = 0; i < n; ++i) buffer[i] = FaultBodyByte(offset + i + static_cast<size_t>(version));
        if (!sink.write(buffer, n)) return false;
        offset += n;
        size -= n;
    }
    return true;
}

std::string SelfUrl(const httplib::Request& req, const std::string& path) {
    return "http://" + req.get_header_value("Host") + path;
}

}  // namespace

void Pause(long ms, const std::function<bool()>& stopping) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stopping && stopping()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(ms, 10)));
    }
}

char FaultBodyByte(std::size_t i) {
    // Not periodic in any power of two, so a lost or repeated chunk shows.
    return static_cast<char>((i * 7 + i / 251) % 251);
}

std::string FaultBody(std::size_t n, int version) {
    std::string body(n, '\0');
    for (size_t i = 0; i < n; ++i) body[i] = FaultBodyByte(i + static_cast<size_t>(version));
    return body;
}

void RegisterFaultRoutes(httplib::Server& server, const std::string& prefix, Stopping stopping, RequestLog* log) {
    // Requests of each /file key so far.
    struct FileCounts {
        std::mutex lock;
        std::map<std::string, int> requests;
    };
    auto counts = std::make_shared<FileCounts>();
    server.Get(prefix + R"(/file/(\d+))", [counts, stopping, log](const httplib::Request& req, httplib::Response& res) {
        // Counted until the answer is sent: the body's writer keeps the token.
        std::shared_ptr<void> answering = log ? log->Answering() : nullptr;
        const size_t size = MatchNumber(req, 1);
        if (const long most = ParamOr(req, "maxconn", 0); log && most > 0 && log->AnsweredNow() > most) {
            const_cast<httplib::Request&>(req).ranges.clear();  // the answer is no range of the file
            res.status = 503;
            res.set_header("Retry-After", "1");
            res.set_content("too many connections", "text/plain");
            return;
        }
        RangeMode mode;
        mode.ranges = ParamOr(req, "ranges", 1) != 0;
        mode.changing = ParamOr(req, "changing", 0) != 0;
        mode.failFirst = static_cast<int>(ParamOr(req, "fail", 0));
        mode.failAfter = static_cast<int>(ParamOr(req, "failafter", 0));
        mode.failAt = static_cast<int>(ParamOr(req, "failat", 0));
        mode.failStatus = static_cast<int>(ParamOr(req, "status", 503));
        mode.failByDrop = req.get_param_value("failby") == "drop";
        mode.failByDrip = req.get_param_value("failby") == "drip";
        int request = 0;
        {
            std::lock_guard<std::mutex> lock(counts->lock);
            request = ++counts->requests[req.has_param("key") ? req.get_param_value("key") : req.path];
        }
        const RangeTurn turn = TurnFor(mode, request);
        const std::string validator = req.has_param("validator") ? req.get_param_value("validator") : "both";
        RangedBody body;
        body.size = size;
        if (validator == "both" || validator == "etag")
            body.etag = "\"" + std::to_string(size) + "-v" + std::to_string(turn.version) + "\"";
        if (validator == "both" || validator == "date") body.lastModified = HttpDate(std::time_t{1200000000} + turn.version * 86400);
        const long slow = ParamOr(req, "slow", 0);
        const long rateKb = ParamOr(req, "rate", 0);
        // The answer's pace: bytes sent and when it began.
        auto pace = std::make_shared<std::pair<size_t, std::chrono::steady_clock::time_point>>(
            0, std::chrono::steady_clock::now());
        body.write = [version = turn.version, slow, rateKb, pace, stopping, answering](size_t offset, size_t length,
                                                                                       httplib::DataSink& sink) {
            if (slow > 0) {
                Pause(slow, stopping);
                length = std::min<size_t>(length, 4096);
            }
            if (rateKb > 0) {
                // No faster than rateKb on this answer: wait until the bytes sent are due.
                const double rate = static_cast<double>(rateKb) * 1024.0;
                length = std::min<size_t>(length, static_cast<size_t>(rate / 50) + 1);
                const auto due = pace->second + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(static_cast<double>(pace->first) / rate));
                if (const auto now = std::chrono::steady_clock::now(); due > now)
                    Pause(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1, stopping);
                pace->first += length;
            }
            return WritePattern(sink, offset, length, version);
        };
        ServeRangedBody(req, res, body, mode.ranges, turn);
    });

    server.Get(prefix + "/video-page", [](const httplib::Request& req, httplib::Response& res) {
        // Only a path of letters, digits and "/_.-?=", so that nothing in it can be markup.
        const std::string src = req.get_param_value("src");
        const bool plain = src.starts_with('/') && std::all_of(src.begin(), src.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/_.-?=", c) != nullptr;
        });
        if (!plain) {
            res.status = 400;
            res.set_content("src must be a plain path", "text/plain");
            return;
        }
        res.set_content("<!DOCTYPE html><html><head><title>video page</title></head><body>"
                        "<video preload=\"none\" src=\"" + src + "\"></video></body></html>",
                        "text/html; charset=utf-8");
    });

    server.Get(prefix + R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = static_cast<int>(MatchNumber(req, 1));
        res.set_content("status " + req.matches[1].str(), "text/plain");
    });

    server.Get(prefix + "/redirect", [](const httplib::Request& req, httplib::Response& res) {
        res.status = static_cast<int>(ParamOr(req, "code", 302));
        if (req.has_param("to")) res.set_header("Location", req.get_param_value("to"));
        res.set_content("redirect", "text/plain");
    });

    server.Get(prefix + R"(/chain/(\d+))", [prefix](const httplib::Request& req, httplib::Response& res) {
        const size_t left = MatchNumber(req, 1);
        if (left == 0) {
            res.set_content("end of chain", "text/plain");
            return;
        }
        res.status = 302;
        res.set_header("Location", SelfUrl(req, prefix + "/chain/" + std::to_string(left - 1)));
        res.set_content("redirect", "text/plain");
    });

    server.Get(prefix + "/loop", [prefix](const httplib::Request& req, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", SelfUrl(req, prefix + "/loop"));
        res.set_content("redirect", "text/plain");
    });

    server.Get(prefix + R"(/body/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const size_t size = MatchNumber(req, 1);
        if (size == 0 && !ParamOr(req, "chunked", 0)) {
            res.set_content("", "application/octet-stream");  // "Content-Length: 0"
            return;
        }
        if (ParamOr(req, "chunked", 0)) {
            auto sent = std::make_shared<bool>(false);
            res.set_chunked_content_provider("application/octet-stream",
                [size, sent](size_t, httplib::DataSink& sink) {
                    if (!*sent && size > 0 && !WritePattern(sink, 0, size)) return false;
                    *sent = true;
                    sink.done();
                    return true;
                });
            return;
        }
        res.set_content_provider(size, "application/octet-stream",
            [](size_t offset, size_t length, httplib::DataSink& sink) {
                return WritePattern(sink, offset, std::min<size_t>(length, 65536));
            });
    });

    server.Get(prefix + R"(/short/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const size_t announced = MatchNumber(req, 1);
        const size_t sent = std::min(MatchNumber(req, 2), announced);
        res.set_content_provider(announced, "application/octet-stream",
            [sent](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset < sent) return WritePattern(sink, offset, sent - offset);
                return false;  // drops the connection
            });
    });

    server.Get(prefix + R"(/slow/(\d+))", [stopping](const httplib::Request& req, httplib::Response& res) {
        const size_t size = MatchNumber(req, 1);
        const size_t chunk = static_cast<size_t>(std::max(1L, ParamOr(req, "chunk", 1024)));
        const long delay = ParamOr(req, "delay", 100);
        res.set_content_provider(size, "application/octet-stream",
            [chunk, delay, stopping](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset > 0) Pause(delay, stopping);
                return WritePattern(sink, offset, std::min(chunk, length));
            });
    });

    server.Get(prefix + R"(/drip/(\d+))", [stopping](const httplib::Request& req, httplib::Response& res) {
        const size_t size = MatchNumber(req, 1);
        const long ms = ParamOr(req, "ms", 1000);
        res.set_content_provider(size, "application/octet-stream",
            [ms, stopping](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) Pause(ms, stopping);
                return !(stopping && stopping()) && WritePattern(sink, offset, 1);
            });
    });

    server.Get(prefix + "/set-cookie", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 302;
        res.set_header("Set-Cookie", req.get_param_value("name") + "=" + req.get_param_value("value") + "; Path=/");
        res.set_header("Location", req.get_param_value("to"));
        res.set_content("redirect", "text/plain");
    });

    server.Get(prefix + "/stall-headers", [stopping](const httplib::Request& req, httplib::Response& res) {
        Pause(ParamOr(req, "ms", 10000), stopping);
        res.set_content("late", "text/plain");
    });

    server.Get(prefix + R"(/stall-body/(\d+))", [stopping](const httplib::Request& req, httplib::Response& res) {
        const size_t size = MatchNumber(req, 1);
        const size_t after = std::min<size_t>(static_cast<size_t>(ParamOr(req, "after", static_cast<long>(size / 2))), size);
        const long ms = ParamOr(req, "ms", 10000);
        res.set_content_provider(size, "application/octet-stream",
            [after, ms, stopping](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset < after) return WritePattern(sink, offset, after - offset);
                Pause(ms, stopping);
                return WritePattern(sink, offset, length);
            });
    });
}

}  // namespace sample_sites
