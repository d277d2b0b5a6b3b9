/*
 * Looks up countries in a memory-mapped MaxMind-format database through libmaxminddb, and finds
 * such a file among folders. Handle owns the MMDB_s and records whether MMDB_open succeeded, so
 * its destructor closes only a database that really opened. CountryDatabase can only be made
 * through Open, which builds the Handle first and hands it over. Dropping the CountryDatabase
 * drops the Handle and unmaps the file. CountryOf only reads through the handle.
 */
#include "geoip/country_database.h"

#include <filesystem>
#include <maxminddb.h>
#include <system_error>

namespace pv::geoip {

// `open` is set only after MMDB_open succeeded, so the destructor never closes a struct that
// MMDB_open left unfilled.
struct CountryDatabase::Handle {
    MMDB_s mmdb{};
    bool open = false;
    ~Handle() {
        if (open) {
            MMDB_close(&mmdb);
        }
    }
};

CountryDatabase::CountryDatabase(std::unique_ptr<Handle> handle)
    : handle_(std::move(handle)) {}

// Defined here, where Handle is complete, because the unique_ptr needs that to destroy it.
CountryDatabase::~CountryDatabase() = default;

std::unique_ptr<CountryDatabase> CountryDatabase::Open(const std::string& path,
                                                       std::string& error) {
    auto handle = std::make_unique<Handle>();
    const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &handle->mmdb);
    if (status != MMDB_SUCCESS) {
        // MMDB_open frees what it made when it fails: nothing to close.
        error = path + ": " + MMDB_strerror(status);
        return nullptr;
    }
    handle->open = true;
    // `new` rather than std::make_unique, because the constructor is private and make_unique
    // cannot reach it.
    return std::unique_ptr<CountryDatabase>(new CountryDatabase(std::move(handle)));
}

std::string CountryDatabase::CountryOf(std::string_view address) const {
    // MMDB_lookup_string reads a NUL-terminated string, and a string_view need not end in one.
    const std::string terminated(address);
    int resolveError = 0;
    int lookupError = MMDB_SUCCESS;
    MMDB_lookup_result_s result =
        MMDB_lookup_string(&handle_->mmdb, terminated.c_str(), &resolveError, &lookupError);
    // resolveError reports text that does not parse as an address. found_entry is false when no
    // block in the database covers it. Each case gives the empty answer.
    if (resolveError != 0 || lookupError != MMDB_SUCCESS || !result.found_entry) {
        return {};
    }
    // Where the address is used, else where its block is registered.
    for (const char* place : {"country", "registered_country"}) {
        MMDB_entry_data_s data{};
        if (MMDB_get_value(&result.entry, &data, place, "iso_code", nullptr) == MMDB_SUCCESS &&
            data.has_data && data.type == MMDB_DATA_TYPE_UTF8_STRING && data.data_size == 2) {
            return std::string(data.utf8_string, data.data_size);
        }
    }
    return {};
}

std::vector<std::string> UsualDatabaseFolders() {
    return {"/usr/share/GeoIP", "/var/lib/GeoIP"};
}

std::optional<std::string> FindCountryDatabase(const std::vector<std::string>& folders) {
    static constexpr const char* kNames[] = {"GeoLite2-Country.mmdb",  "GeoLite2-City.mmdb",
                                             "GeoIP2-Country.mmdb",    "GeoIP2-City.mmdb",
                                             "dbip-country-lite.mmdb", "dbip-city-lite.mmdb"};
    // Names form the outer loop, so name order beats folder order. For example, a city file in the
    // first folder loses to a country file in the second. With the error_code form, a missing or
    // unreadable path counts as absent instead of throwing.
    for (const char* name : kNames) {
        for (const std::string& folder : folders) {
            const std::filesystem::path path = std::filesystem::path(folder) / name;
            std::error_code error;
            if (std::filesystem::is_regular_file(path, error)) {
                return path.string();
            }
        }
    }
    return std::nullopt;
}

} // namespace pv::geoip
