#pragma once
// Hand-set limits of the video downloads: the optional "Transfer" section of "data.xml"
// (read with the configuration, never written by the program).
#include <cstdint>

struct TransferSettings {
    int maxRateKB = 0;    // "MaxRateKB": kilobytes (1024 bytes) per second, across all connections; 0: no limit
    int connections = 4;  // "Connections": connections per file and per host across all jobs (1: one)
    int downloads = 2;    // "Downloads": jobs that download at once
    int conversions = 1;  // "Conversions": jobs that convert at once

    // Caps of the counts: a hand-written value above them is taken as the cap.
    static constexpr int kMaxConnections = 16;
    static constexpr int kMaxDownloads = 8;
    static constexpr int kMaxConversions = 4;

    // The limit for CInternetDownload::SetMaxRate; 0: none.
    uint64_t MaxRateBytesPerSecond() const { return maxRateKB > 0 ? static_cast<uint64_t>(maxRateKB) * 1024 : 0; }
};

// The process-wide transfer settings, read with the configuration at program load.
TransferSettings& CurrentTransferSettings();
