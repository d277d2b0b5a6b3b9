/*
 * Runs the pool's source subcommands (add, list, remove, fetch) against the pool store. Each opens
 * the store with the access its work needs: add for adding, read for listing, change for removing
 * and fetching. Results go to `out` and failures to `err`, and each returns an exit code.
 */
#include "cli/source_commands.h"

#include "cli/exit_codes.h"
#include "cli/source_listing.h"
#include "keep/source_fetch.h"
#include "pool/open_pool_store.h"

namespace pv::cli {

namespace {

int AddSource(const PoolCommand& command, std::ostream& out,
              const std::function<std::int64_t()>& wallClockMs) {
    const std::unique_ptr<pool::PoolStore> store =
        pool::OpenPoolStore(command.pool, pool::StoreAccess::kAdd);
    // The store gets the current wall-clock time along with the source.
    store->AddSource(command.source, wallClockMs());
    out << "added source " << command.source.name << ": "
        << pool::ShownLocation(command.source.location) << ", fetched every "
        << SpanText(command.source.everyMs) << " by keep (or now by pool source fetch)\n";
    return kExitDone;
}

int FetchSources(const PoolCommand& command, std::ostream& out, std::ostream& err,
                 const std::function<std::int64_t()>& wallClockMs) {
    const std::unique_ptr<pool::PoolStore> store =
        pool::OpenPoolStore(command.pool, pool::StoreAccess::kChange);
    keep::SystemKeepClock clock(wallClockMs);
    const keep::SourceFetchLimits limits;
    bool any = false;
    bool failed = false;
    for (const pool::SourceRecord& source : store->Sources()) {
        // Every source that is on, or the one named whatever its standing.
        if (command.list.empty() ? !source.standing.disabled.empty()
                                 : source.settings.name != command.list) {
            continue;
        }
        // `any` tells an empty selection apart from fetches that all went well: when no source
        // matches, the command is a usage error.
        any = true;
        const std::optional<pool::SourceFetch> fetch =
            keep::FetchIntoPool(*store, source, limits, clock);
        // No fetch means the source left the store after Sources() was read. It is reported and
        // does not count as a failure.
        if (!fetch) {
            out << source.settings.name << ": removed meanwhile\n";
            continue;
        }
        // One failed fetch makes the whole command end with kExitFile, but the remaining sources
        // are still fetched.
        failed = failed || fetch->outcome == pool::SourceOutcome::kFailed;
        // Flushed per source, so each result shows while the next one is being fetched.
        out << source.settings.name << ": " << FetchSummary(*fetch) << '\n' << std::flush;
    }
    if (!any) {
        err << "proxy-verifier-cli: "
            << (command.list.empty() ? std::string("the pool has no source to fetch")
                                     : "there is no source named " + command.list)
            << '\n';
        return kExitUsage;
    }
    return failed ? kExitFile : kExitDone;
}

} // namespace

int RunSourceCommand(const PoolCommand& command, std::ostream& out, std::ostream& err,
                     const std::function<std::int64_t()>& wallClockMs) {
    switch (command.kind) {
    case PoolCommand::Kind::kSourceAdd:
        return AddSource(command, out, wallClockMs);
    case PoolCommand::Kind::kSourceList: {
        const std::unique_ptr<pool::PoolStore> store =
            pool::OpenPoolStore(command.pool, pool::StoreAccess::kRead);
        WriteSources(store->Sources(), store->SourceFiguresOf(wallClockMs()), command.format, out);
        return kExitDone;
    }
    case PoolCommand::Kind::kSourceRemove: {
        const std::unique_ptr<pool::PoolStore> store =
            pool::OpenPoolStore(command.pool, pool::StoreAccess::kChange);
        // An empty optional means no source has that name. Otherwise it holds how many proxies
        // went with the source, which is told only when withProxies was asked for.
        const std::optional<int> removed = store->RemoveSource(command.list, command.withProxies);
        if (!removed) {
            err << "proxy-verifier-cli: there is no source named " << command.list << '\n';
            return kExitUsage;
        }
        out << "removed source " << command.list;
        if (command.withProxies) {
            out << " and " << *removed << " of its proxies";
        }
        out << '\n';
        return kExitDone;
    }
    case PoolCommand::Kind::kSourceFetch:
        return FetchSources(command, out, err, wallClockMs);
    // Kinds other than the four source commands fall through to a usage error.
    default:
        break;
    }
    return kExitUsage;
}

} // namespace pv::cli
