#pragma once
// Hand-set limits of the video downloads: the optional "Transfer" section of "data.xml"
// (read with the configuration, never written by the program).
#include <cstdint>

struct TransferSettings {
    int maxRateKB = 0;  // "MaxRateKB": kilobytes (1024 bytes) per second; 0: no limit

    // The limit for CInternetDownload::SetMaxRate; 0: none.
    uint64_t MaxRateBytesPerSecond() const { return maxRateKB > 0 ? static_cast<uint64_t>(maxRateKB) * 1024 : 0; }
};

// The process-wide transfer settings, read with the configuration at program load.
TransferSettings& CurrentTransferSettings();
