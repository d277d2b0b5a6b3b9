#pragma once

#include <cstdint>

namespace pv::engine {

// How many checks may run at once without one of them failing for want of a file
// descriptor, which would mark its proxy failed though it was never tried: each check holds
// up to a transfer's descriptors while it runs, and a reserve stays for everything else
// (list and export files, the window's own, the run's direct request of its page).
// `limit`: the process's open-file limit; `openNow`: the descriptors it has open;
// `perCheck`: the most a check holds. At least 1.
int ChecksWithinOpenFileLimit(std::uint64_t limit, int openNow, int perCheck);

// The same for this process as it stands: its soft open-file limit and the descriptors it
// has open now.
int ChecksTheOpenFileLimitAllows(int perCheck);

} // namespace pv::engine
