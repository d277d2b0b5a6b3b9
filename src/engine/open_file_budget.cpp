/*
 * Estimates how many proxy checks may run at once under the process's open-file limit. It reads
 * the soft RLIMIT_NOFILE and counts the entries of /proc/self/fd. A fixed reserve is set aside,
 * and what is left is divided by what one check holds.
 */
#include "engine/open_file_budget.h"

#include <algorithm>
#include <dirent.h>
#include <limits>
#include <sys/resource.h>

namespace pv::engine {

namespace {

// Descriptors kept back for everything other than checks.
constexpr int kReservedDescriptors = 64;

// Descriptors this process has open; -1 when /proc cannot say.
int OpenDescriptors() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(folder);
    // The directory stream opened above shows up in its own listing, so one is taken off.
    return count - 1; // the folder's own
}

} // namespace

int ChecksWithinOpenFileLimit(std::uint64_t limit, int openNow, int perCheck) {
    // A negative openNow is treated as 0.
    const std::uint64_t taken =
        static_cast<std::uint64_t>(std::max(openNow, 0)) + kReservedDescriptors;
    if (limit <= taken) {
        return 1;
    }
    const std::uint64_t checks =
        (limit - taken) / static_cast<std::uint64_t>(std::max(perCheck, 1));
    return static_cast<int>(std::clamp<std::uint64_t>(
        checks, 1, static_cast<std::uint64_t>(std::numeric_limits<int>::max())));
}

int ChecksTheOpenFileLimitAllows(int perCheck) {
    rlimit limit{};
    // When the limit cannot be read or is unlimited, the open-file limit sets no cap at all.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<int>::max();
    }
    // A failed count, -1, is taken as 0 open descriptors.
    return ChecksWithinOpenFileLimit(limit.rlim_cur, std::max(OpenDescriptors(), 0), perCheck);
}

} // namespace pv::engine
