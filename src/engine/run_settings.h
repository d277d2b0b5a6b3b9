#pragma once

#include <cstdint>
#include <string>

namespace pv::toolkit {
class Toolkit;
}

namespace pv::engine {

// What a run or a target test is asked to do: the page, the feature, and for a run how many
// checks go at once and their time-outs. Texts are code page 936.
struct RunSettings {
    std::string url;
    std::string feature;
    bool utfDecode = true;
    int threads = 0;
    std::int32_t connectTimeoutMs = 0;
    std::int32_t verifyTimeoutMs = 0;
};

// The settings as the window's controls hold them now: the texts as typed, the numbers by
// their leading digits (none: 0). UI thread.
RunSettings ReadRunSettings(toolkit::Toolkit& toolkit);

} // namespace pv::engine
