// The Redis store's hourly upkeep: raw results become daily sums, old sums go, delays over
// the day are refreshed. Any number of keepers may run it at once.
#include "pool/delay_samples.h"
#include "pool/redis_pool_keys.h"

#include <chrono>
#include <map>
#include <unistd.h>

namespace pv::pool {

using namespace redis_keys;

namespace {

// Upper bound used twice: as the COUNT hint for each HSCAN page of an hour being summed, and as
// how many ids RefreshDelays gathers before it sends one batch.
constexpr std::size_t kSlice = 1000;

// A key no other keeper will make: an hour's results are summed by whoever renames them first.
std::string SummingKey(std::int64_t hour) {
    return "pv:summing:" + Text(hour) + ":" + Text(::getpid()) + ":" +
           Text(std::chrono::steady_clock::now().time_since_epoch().count());
}

} // namespace

// The old hours are summed before old days are pruned, so an hour whose day is already too old is
// summed and then dropped in the same run. pv:version is bumped once, after every other step.
void RedisPoolStore::Upkeep(std::int64_t nowMs) {
    RequirePool();
    SumOldHours(nowMs);
    // Example: if now falls in day 100 and kDaysOfSums were 30, firstKeptDay is 70; days 69 and
    // below lose their hash and their place in the set, while day 70 stays.
    const std::int64_t firstKeptDay = nowMs / kDayMs - kDaysOfSums;
    // Each day's DEL and SREM are only queued here. The single Flush below sends them together, so
    // a day leaves the set in the same batch that deletes its hash.
    for (const RedisValue& day : link_.Command({"SMEMBERS", kDailyDays}).items) {
        if (day.AsNumber() < firstKeptDay) {
            link_.Append({"DEL", DailyKey(day.AsNumber())});
            link_.Append({"SREM", kDailyDays, day.text});
        }
    }
    link_.Flush();
    RefreshDelays(nowMs);
    ForgetEndedBans(nowMs);
    DropUnseenProfiles(nowMs);
    link_.Command({"INCR", kVersion});
}

void RedisPoolStore::SumOldHours(std::int64_t nowMs) {
    // The current hour and the 23 before it stay raw, the same window RefreshDelays reads.
    // Example: now in hour 1000 gives 977, so hours up to 976 are summed.
    const std::int64_t firstKeptHour = nowMs / kHourMs - 23;
    for (const RedisValue& hourText : link_.Command({"SMEMBERS", kSampleHours}).items) {
        const std::int64_t hour = hourText.AsNumber();
        if (hour >= firstKeptHour) {
            continue;
        }
        const std::string summing = SummingKey(hour);
        link_.Append({"RENAME", SamplesKey(hour), summing});
        // RENAME fails when the samples hash is absent, so only the keeper that renames first sums
        // the hour. A keeper that stopped before the final batch leaves the hour in the set with
        // no hash, so the next run only drops the hour here.
        if (link_.Flush().at(0).IsError()) {
            link_.Command({"SREM", kSampleHours, hourText.text}); // another keeper took it
            continue;
        }
        // Should this keeper stop halfway, what it took goes within a day.
        link_.Command({"EXPIRE", summing, Text(kDayMs / 1000)});
        // The hour's start in milliseconds, divided by the day length, gives its day, so every
        // hour of one day adds into the same daily hash.
        const std::string daily = DailyKey(hour * kHourMs / kDayMs);
        // Redis starts a scan at cursor "0" and hands back "0" when it is done. The do-while
        // therefore asks for at least one page.
        std::string cursor = "0";
        do {
            const RedisValue page =
                link_.Command({"HSCAN", summing, cursor, "COUNT", Text(kSlice)});
            // A reply that is not a cursor plus a field-value list stops the scan. The steps after
            // the loop still run.
            if (page.items.size() != 2) {
                break;
            }
            cursor = page.items[0].text;
            const std::vector<RedisValue>& pairs = page.items[1].items;
            for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
                int checks = 0;
                int successes = 0;
                for (const DelaySample& sample : ReadDelaySamples(pairs[i + 1].text)) {
                    ++checks;
                    successes += sample.success ? 1 : 0;
                }
                // HINCRBY adds to the "c<id>" and "s<id>" fields, so several hours of one day
                // accumulate. Example: a value holding 3 samples, 2 of them successes, adds 3 and
                // 2.
                link_.Append({"HINCRBY", daily, "c" + pairs[i].text, Text(checks)});
                link_.Append({"HINCRBY", daily, "s" + pairs[i].text, Text(successes)});
            }
            // Sending each page's increments at once keeps the pipeline to one page at a time.
            link_.Flush();
        } while (cursor != "0");
        link_.Append({"SADD", kDailyDays, Text(hour * kHourMs / kDayMs)});
        link_.Append({"DEL", summing});
        link_.Append({"SREM", kSampleHours, hourText.text});
        link_.Flush();
    }
}

void RedisPoolStore::RefreshDelays(std::int64_t nowMs) {
    const std::int64_t lastHour = nowMs / kHourMs;
    const std::int64_t firstHour = lastHour - 23;
    std::vector<std::int64_t> slice;
    const auto refresh = [&] {
        for (std::int64_t hour = firstHour; hour <= lastHour; ++hour) {
            std::vector<std::string> samples = {"HMGET", SamplesKey(hour)};
            for (const std::int64_t id : slice) {
                samples.push_back(Text(id));
            }
            link_.Append(std::move(samples));
        }
        std::map<std::int64_t, std::vector<std::int64_t>> delays;
        for (const RedisValue& hour : link_.Flush()) {
            for (std::size_t i = 0; i < hour.items.size() && i < slice.size(); ++i) {
                // Taking the map entry creates it even when the proxy has no successful sample, so
                // every id in the slice reaches the script. There an empty median clears its
                // delays.
                std::vector<std::int64_t>& of = delays[slice[i]];
                for (const DelaySample& sample : ReadDelaySamples(hour.items[i].text)) {
                    if (sample.success) {
                        of.push_back(sample.delayMs);
                    }
                }
            }
        }
        // The "0" tells Redis the script declares no keys. The script builds its key names from
        // ARGV, which holds an id, median and p90 triple per proxy.
        std::vector<std::string> command = {"EVALSHA", delaysScript_, "0"};
        for (auto& [id, of] : delays) {
            const std::optional<std::int64_t> median = DelayPercentile(of, 50);
            const std::optional<std::int64_t> p90 = DelayPercentile(of, 90);
            command.insert(command.end(), {Text(id), median ? Text(*median) : std::string(),
                                           p90 ? Text(*p90) : std::string()});
        }
        link_.Command(command);
        // The lambda captures slice by reference, so clearing it starts the next batch.
        slice.clear();
    };
    // Only ids whose bucket this keeper's shard holds are refreshed here.
    ForEachId([&](std::int64_t id, int bucket) {
        if (options_.shard.Holds(bucket)) {
            slice.push_back(id);
            // Example: 2500 held ids give batches of 1000 and 1000 here, then 500 after the loop.
            if (slice.size() == kSlice) {
                refresh();
            }
        }
    });
    if (!slice.empty()) {
        refresh();
    }
}

} // namespace pv::pool
