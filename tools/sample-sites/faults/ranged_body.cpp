#include "ranged_body.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace sample_sites {

RangeTurn TurnFor(const RangeMode& mode, int request) {
    RangeTurn turn;
    turn.version = mode.changing ? request : 0;
    const bool failing = request <= mode.failFirst || (mode.failAfter > 0 && request > mode.failAfter) ||
                         request == mode.failAt;
    turn.failStatus = mode.failStatus;
    turn.fail503 = failing && !mode.failByDrop && !mode.failByDrip;
    turn.dropHalfway = failing && mode.failByDrop;
    turn.dripHalfway = failing && mode.failByDrip;
    return turn;
}

void ServeRangedBody(const httplib::Request& req, httplib::Response& res, const RangedBody& body, bool ranges,
                     const RangeTurn& turn) {
    const std::size_t size = body.size;
    const std::string& etag = body.etag;
    const std::string& lastModified = body.lastModified;
    // The library would apply the Range again to what this answers; the answer is ours.
    const httplib::Ranges asked = req.ranges;
    const_cast<httplib::Request&>(req).ranges.clear();

    if (turn.fail503) {
        res.status = turn.failStatus;
        res.set_content("busy, try again", "text/plain");
        return;
    }
    if (!etag.empty()) res.set_header("ETag", etag);
    if (!lastModified.empty()) res.set_header("Last-Modified", lastModified);
    if (ranges) res.set_header("Accept-Ranges", "bytes");

    std::size_t first = 0;
    std::size_t last = size == 0 ? 0 : size - 1;
    bool partial = false;
    const std::string ifRange = req.get_header_value("If-Range");
    const bool current = ifRange.empty() || (!etag.empty() && ifRange == etag) ||
                         (!lastModified.empty() && ifRange == lastModified);
    if (ranges && asked.size() == 1 && current) {
        const auto [from, to] = asked.front();
        if (from < 0) {  // the last `to` bytes
            first = size - std::min<std::size_t>(static_cast<std::size_t>(std::max<ssize_t>(to, 0)), size);
        } else {
            if (static_cast<std::size_t>(from) >= size) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                res.set_content("", "text/plain");
                return;
            }
            first = static_cast<std::size_t>(from);
            if (to >= 0) last = std::min(last, static_cast<std::size_t>(to));
        }
        partial = true;
    }
    const std::size_t length = size == 0 ? 0 : last - first + 1;
    res.status = partial ? 206 : 200;
    if (partial)
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                            std::to_string(size));
    if (length == 0) {
        res.set_content("", body.contentType.c_str());
        return;
    }
    const std::size_t cut = turn.dropHalfway ? length / 2 : length;
    const std::size_t drip = turn.dripHalfway ? length / 2 : length;
    res.set_content_provider(length, body.contentType.c_str(),
        [first, cut, drip, write = body.write](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
            if (offset >= cut) return false;  // drops the connection
            if (offset >= drip) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                want = 1;
            }
            return write(first + offset, std::min({want, cut - offset, drip > offset ? drip - offset : want, std::size_t{65536}}), sink);
        });
}

std::string HttpDate(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

}  // namespace sample_sites
