#pragma once
// The settings kept between runs.
#include "convert/encode_profiles.h"

#include <string>

struct ConfigValues {
    std::string saveFolder;  // empty until loaded; then the My Videos folder by default
    EncodeOptions options;
    int window = 0;          // site tab shown first: 0 MNCast, 1 Daum, 2 Andu, 3 YouTube, 4 web
    std::string webAddress;  // the web tab's last address; empty: its home page

    bool operator==(const ConfigValues&) const = default;
};
