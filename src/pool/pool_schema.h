#pragma once

#include "pool/sqlite_db.h"

#include <memory>
#include <string>
#include <string_view>

namespace pv::pool {

// The pool file's layout, version by version: a file made by any earlier version is brought
// up to the latest when it is opened.
inline constexpr int kLatestPoolVersion = 7;
// What marks an SQLite file as a pool (PRAGMA application_id): "PVpl".
inline constexpr int kPoolApplicationId = 0x5056706C;

// The steps from version N-1 to N, for N from 1 to kLatestPoolVersion.
std::string_view PoolMigration(int version);

struct PoolFileOptions {
    bool create = false;      // make the file (mode 0600) when it is missing
    bool checkDamage = false; // look through the whole file before using it
    // Bring the file only this far; the latest unless a test makes an old pool.
    int version = kLatestPoolVersion;
};

// Opens a pool file. Refuses, with a message for the user and without writing a byte to it,
// a file that is not a pool (not SQLite, or another program's database), a pool of a newer
// version, and a damaged one; brings an older pool up to date.
std::unique_ptr<SqliteDatabase> OpenPoolFile(const std::string& path,
                                             const PoolFileOptions& options);

} // namespace pv::pool
