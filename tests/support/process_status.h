#pragma once

#include <fstream>
#include <string>

namespace pv::testing_support {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline long StatusKib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

// The process's live threads: the same file's "Threads:" field.
inline long LiveThreads() {
    return StatusKib("Threads:");
}

// Resets the process's peak resident size (VmHWM) to its present size.
inline void ResetPeakResidentSize() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace pv::testing_support
