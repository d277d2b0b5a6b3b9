/*
 * Dispatches the pool subcommands on PoolCommand::kind. Add and remove stream a proxy list into
 * the store in fixed batches. List, stats and bans open the store read-only and write through the
 * listing helpers. Keep, serve and the source commands are handed to their own modules with the
 * wall clock. A pool::PoolError from any of them is caught here and becomes kExitFile.
 */
#include "cli/pool_commands.h"

#include "cli/ban_listing.h"
#include "cli/exit_codes.h"
#include "cli/keep_pool.h"
#include "cli/pool_listing.h"
#include "cli/pool_serving.h"
#include "cli/source_commands.h"
#include "pool/open_pool_store.h"
#include "proxylist/proxy_file.h"
#include "text/blanks.h"

#include <chrono>

namespace pv::cli {

namespace {

// Proxies are handed to the store this many at a time, each batch one transaction: a list
// of millions never sits in memory whole.
constexpr std::size_t kProxiesPerBatch = 50000;

// Milliseconds since the Unix epoch by the system clock: the time every pool command stamps and
// schedules with.
std::int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads a list by the rules of a run's lists and hands its proxies to `take` in batches;
// counts the lines that give no proxy. False when the list cannot be read.
template <typename Take>
bool ReadListInBatches(const std::string& path, int& unusable, std::ostream& err, Take take) {
    // The callback sees every line. A line giving an address the pool accepts is batched, a blank
    // line is ignored, and any other line counts as unusable. A full batch is handed on and
    // cleared at once: 120,000 proxies go as 50,000, then 50,000, then 20,000 after the read.
    std::vector<pool::PoolProxy> batch;
    const std::optional<proxylist::ListReadReport> report = proxylist::ForEachProxyLine(
        path == kStandardInput ? "/dev/stdin" : path,
        [&](std::string_view line, const std::optional<proxylist::ProxyAddress>& address) {
            if (std::optional<pool::PoolProxy> proxy =
                    address ? pool::PoolProxyOf(*address) : std::nullopt) {
                batch.push_back(std::move(*proxy));
            } else if (!text::TrimBlanks(line).empty()) {
                ++unusable;
            }
            if (batch.size() >= kProxiesPerBatch) {
                take(batch);
                batch.clear();
            }
        });
    if (!report) {
        err << "proxy-verifier-cli: cannot read " << path << '\n';
        return false;
    }
    if (!batch.empty()) {
        take(batch);
    }
    // The notices describe the read as a whole, naming standard input or the file. Over-long lines
    // are also counted as unusable.
    for (const std::string& notice : proxylist::ListReadNotices(
             *report, path == kStandardInput ? "standard input" : "the file")) {
        err << "proxy-verifier-cli: " << notice << '\n';
    }
    unusable += static_cast<int>(report->tooLongLines);
    return true;
}

// Adding opens the store with add access, removing with change access. The not-in-pool count is
// derived per batch: a batch of 50,000 with 49,990 removed adds 10. Unusable lines are gathered in
// `added` even when removing.
int AddOrRemove(const PoolCommand& command, std::ostream& out, std::ostream& err) {
    const bool adding = command.kind == PoolCommand::Kind::kAdd;
    const std::unique_ptr<pool::PoolStore> store = pool::OpenPoolStore(
        command.pool, adding ? pool::StoreAccess::kAdd : pool::StoreAccess::kChange);
    pool::AddReport added;
    int removed = 0;
    int notThere = 0;
    const bool read = ReadListInBatches(command.list, added.unusable, err, [&](const auto& batch) {
        if (adding) {
            // WallClockMs is read for each batch, so a long list's batches carry different times.
            const pool::AddReport report = store->Add(batch, WallClockMs());
            added.added += report.added;
            added.alreadyThere += report.alreadyThere;
            added.revived += report.revived;
        } else {
            const int gone = store->Remove(batch);
            removed += gone;
            notThere += static_cast<int>(batch.size()) - gone;
        }
    });
    // Nothing is printed to `out` on a failed read, though batches handed on before the failure
    // were already given to the store.
    if (!read) {
        return kExitFile;
    }
    if (adding) {
        out << "added " << added.added << ", already there " << added.alreadyThere
            << ", retired and checked anew " << added.revived << ", unusable lines "
            << added.unusable << '\n';
    } else {
        out << "removed " << removed << ", not in the pool " << notThere << ", unusable lines "
            << added.unusable << '\n';
    }
    return kExitDone;
}

} // namespace

int RunPoolCommand(const PoolCommand& command, std::ostream& out, std::ostream& err,
                   const std::atomic<int>& interrupts, const std::atomic<int>* logReopens) {
    // PoolError is the only exception caught, and it gives kExitFile whichever command raised it.
    try {
        switch (command.kind) {
        case PoolCommand::Kind::kAdd:
        case PoolCommand::Kind::kRemove:
            return AddOrRemove(command, out, err);
        case PoolCommand::Kind::kList: {
            const std::unique_ptr<pool::PoolStore> store =
                pool::OpenPoolStore(command.pool, pool::StoreAccess::kRead);
            // One `now` serves the whole listing, so every row is measured against the same
            // moment.
            const std::int64_t now = WallClockMs();
            // A profile filter must name a profile the store keeps counts for; otherwise it is a
            // usage error, raised before any output.
            if (!command.filter.profile.empty()) {
                const std::vector<pool::ProfileCounts> kept = store->ProfileCountsOf();
                if (std::none_of(kept.begin(), kept.end(), [&](const pool::ProfileCounts& of) {
                        return of.profile == command.filter.profile;
                    })) {
                    err << "proxy-verifier-cli: the pool keeps no check profile '"
                        << command.filter.profile << "' (keep --profiles checks them)\n";
                    return kExitUsage;
                }
            }
            PoolListWriter writer(command.format, now, out);
            store->ForEachListed(command.filter, now, [&writer](const pool::PoolRecord& record) {
                writer.Write(record);
            });
            out << std::flush;
            return kExitDone;
        }
        case PoolCommand::Kind::kStats: {
            const std::unique_ptr<pool::PoolStore> store =
                pool::OpenPoolStore(command.pool, pool::StoreAccess::kRead);
            const std::int64_t now = WallClockMs();
            WritePoolStats(store->Stats(now), store->ProfileCountsOf(), now, out);
            return kExitDone;
        }
        case PoolCommand::Kind::kBans: {
            const std::unique_ptr<pool::PoolStore> store =
                pool::OpenPoolStore(command.pool, pool::StoreAccess::kRead);
            WriteBans(*store, command.bannedHost, WallClockMs(), command.format, out);
            return kExitDone;
        }
        case PoolCommand::Kind::kKeep:
            return KeepPool(command.pool, command.keep, command.serve, out, err, interrupts,
                            &WallClockMs, logReopens);
        case PoolCommand::Kind::kServe:
            return ServePool(command.pool, command.serve, &WallClockMs, err, interrupts,
                             logReopens);
        case PoolCommand::Kind::kSourceAdd:
        case PoolCommand::Kind::kSourceList:
        case PoolCommand::Kind::kSourceRemove:
        case PoolCommand::Kind::kSourceFetch:
            return RunSourceCommand(command, out, err, &WallClockMs);
        }
    } catch (const pool::PoolError& error) {
        err << "proxy-verifier-cli: " << error.what() << '\n';
        return kExitFile;
    }
    // Reached only for a kind the switch does not name, which counts as bad usage.
    return kExitUsage;
}

} // namespace pv::cli
