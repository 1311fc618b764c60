#pragma once
// What a DASH manifest (MPD) says: the best video and the best audio representation, each as
// the list of requests that make its whole fragmented MP4 file, and the playing time.
#include <optional>
#include <string>
#include <vector>

#include "convert/stream_pieces.h"

struct DashTrack {
    std::string id;          // the Representation's id
    long long bandwidth = 0; // its bandwidth, bits/s
    // The initialization (when there is one) first, then the media segments in order;
    // joined end to end they make the representation's file.
    std::vector<StreamPiece> pieces;
};

struct DashManifest {
    bool valid = false;       // an MPD whose chosen representations could be laid out
    bool live = false;        // type="dynamic": a live stream
    double totalSeconds = 0;  // the presentation's playing time; 0: unknown
    std::optional<DashTrack> video, audio;  // the highest bandwidth of each
};

// Reads an MPD fetched from `manifestUrl` (the address after redirects). BaseURL elements
// of the MPD, Period, AdaptationSet and Representation are resolved in turn, starting from
// `manifestUrl`. Segments come from a SegmentTemplate ($RepresentationID$, $Number$,
// $Bandwidth$, $Time$ with format tags such as $Number%05d$; SegmentTimeline or a fixed
// duration), a SegmentList, or a BaseURL file as a whole (SegmentBase). Not valid: not an
// MPD, no video or audio representation, more than one Period, protected content
// (ContentProtection), an address that is not http(s), a template that cannot be read.
DashManifest ParseDashManifest(const std::string& text, const std::string& manifestUrl);

// An ISO 8601 duration as MPDs write it ("PT1H2M3.5S", "P1DT0S") in seconds; -1 when it is
// not one.
double ParseIsoDuration(const std::string& text);

// A SegmentTemplate's media or initialization pattern with its identifiers replaced; nothing
// when the pattern is malformed (an unknown identifier, a bad format tag, an unpaired "$").
std::optional<std::string> ExpandSegmentTemplate(const std::string& pattern, const std::string& representationId,
                                                 long long bandwidth, long long number, long long time);
