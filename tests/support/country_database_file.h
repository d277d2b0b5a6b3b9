#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pv::testing_support {

// Writes a small MaxMind-format country database to `path` with Debian's MaxMind::DB::Writer
// (Perl): each network ("127.0.0.0/24", "::1/128") to its ISO code, later networks over
// earlier ones. True when perl wrote it.
bool WriteCountryDatabase(const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& networks);

} // namespace pv::testing_support
