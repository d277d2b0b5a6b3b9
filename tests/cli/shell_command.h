#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pv::cli {

// What a shell command wrote (standard output and error together), and whether it ended well.
struct Ran {
    bool ok = false;
    std::string out;
};

inline Ran Shell(const std::string& command) {
    Ran ran;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    char chunk[4096];
    std::size_t got = 0;
    while (pipe != nullptr && (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        ran.out.append(chunk, got);
    }
    ran.ok = pipe != nullptr && ::pclose(pipe) == 0;
    return ran;
}

inline std::int64_t WallNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace pv::cli
