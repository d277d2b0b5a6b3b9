#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::geoip {

// An offline database of where addresses are: a MaxMind-format .mmdb file (GeoLite2, DB-IP
// Lite and the like), mapped into memory. Lookups may come from any number of threads.
class CountryDatabase {
public:
    // Opens the file; nothing, with the reason in `error`, when it is not such a database.
    static std::unique_ptr<CountryDatabase> Open(const std::string& path, std::string& error);
    ~CountryDatabase();
    CountryDatabase(const CountryDatabase&) = delete;
    CountryDatabase& operator=(const CountryDatabase&) = delete;

    // The two-letter ISO code of the country an IPv4 or IPv6 address is in ("DE"); empty
    // when the text is no address or the database does not know it.
    std::string CountryOf(std::string_view address) const;

private:
    struct Handle;
    explicit CountryDatabase(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// Where geoipupdate and the distributions put the databases.
std::vector<std::string> UsualDatabaseFolders();

// The first country or city database in `folders` (GeoLite2, GeoIP2, DB-IP Lite names, in
// this order of preference), if any.
std::optional<std::string> FindCountryDatabase(const std::vector<std::string>& folders);

} // namespace pv::geoip
