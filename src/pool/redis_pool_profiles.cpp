// The Redis store's check profiles: each proxy's standing for each profile. One keeper writes
// a profile's results (the first shard's, as with sources), so a write meets no other.
#include "pool/redis_pool_keys.h"
#include "pool/stored_numbers.h"

#include <algorithm>

namespace pv::pool {

using namespace redis_keys;
using namespace stored_numbers;

namespace {

// Results a script call takes at most: a call keeps every other client of Redis waiting.
constexpr std::size_t kUpdatesPerCall = 200;
// Ids read per ZRANGEBYSCORE page in DueForProfile, and DEL commands sent per pipeline when
// DropUnseenProfiles clears a profile's per-proxy keys.
constexpr std::size_t kPage = 1000;

} // namespace

// Stamps each name in kProfiles with nowMs, the seen time DropUnseenProfiles later compares
// against. All HSETs go in one pipeline and the first error answer throws, naming a missing pool
// as such. With no names, only RequirePool and an empty flush run.
void RedisPoolStore::NoteProfiles(std::span<const std::string> names, std::int64_t nowMs) {
    RequirePool();
    for (const std::string& name : names) {
        link_.Append({"HSET", kProfiles, name, Text(nowMs)});
    }
    for (const RedisValue& answer : link_.Flush()) {
        if (answer.IsError()) {
            throw PoolError(AnswerError(link_, answer));
        }
    }
}

std::vector<ProfileDue> RedisPoolStore::DueForProfile(const std::string& profile,
                                                      std::int64_t nowMs, std::size_t limit) {
    // Live proxies never checked for the profile first, then those due, still live.
    std::vector<std::int64_t> ids;
    std::vector<bool> checked;
    std::vector<std::int64_t> fresh;
    // The live set less the profile's checked set gives live proxies that have no standing for
    // this profile yet.
    for (const RedisValue& id : link_
                                    .Command({"SDIFF", StateKey(static_cast<int>(PoolState::kLive)),
                                              ProfileCheckedKey(profile)})
                                    .items) {
        fresh.push_back(id.AsNumber());
    }
    // SDIFF answers in no fixed order, so the ids are sorted to take the lowest ones first.
    // Example: limit 3 and fresh {9, 2, 5, 7} keep 2, 5, 7, and the due loop below never runs
    // because ids is already full.
    std::sort(fresh.begin(), fresh.end());
    fresh.resize(std::min(fresh.size(), limit));
    ids = fresh;
    // checked runs beside ids: false marks a first check, whose standing is not read from Redis
    // below.
    checked.assign(ids.size(), false);
    // Pages through the profile's due set, lowest score first, up to nowMs. The offset counts
    // positions in the sorted set, not ids taken, so it advances by a whole page even when some
    // ids were skipped as not live.
    for (std::size_t offset = 0; ids.size() < limit; offset += kPage) {
        const RedisValue page =
            link_.Command({"ZRANGEBYSCORE", ProfileDueKey(profile), "-inf", Text(nowMs), "LIMIT",
                           Text(static_cast<std::int64_t>(offset)), Text(kPage)});
        if (page.items.empty()) {
            break;
        }
        // One SISMEMBER per id in a single pipeline; live[i] answers page.items[i].
        for (const RedisValue& id : page.items) {
            link_.Append({"SISMEMBER", StateKey(static_cast<int>(PoolState::kLive)), id.text});
        }
        const std::vector<RedisValue> live = link_.Flush();
        for (std::size_t i = 0; i < page.items.size() && ids.size() < limit; ++i) {
            // A due id that is no longer live is passed over here and stays in the due set.
            if (live[i].AsNumber() == 1) {
                ids.push_back(page.items[i].AsNumber());
                checked.push_back(true);
            }
        }
    }
    // Records and standings are both read in ids order, so index i means the same proxy in ids,
    // checked, records and standings.
    const std::vector<StoredRecord> records = Records(ids);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        link_.Append(
            {"HMGET", ProfileKey(profile, ids[i]), "state", "failures", "recent", "uptime"});
    }
    const std::vector<RedisValue> standings = link_.Flush();
    std::vector<ProfileDue> due;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const PoolRecord& record = records[i].record;
        if (record.id == 0) {
            continue; // removed meanwhile
        }
        ProfileDue proxy{.id = record.id,
                         .proxy = record.proxy,
                         .checkedAs = record.checkedAs,
                         .standing = {},
                         .uptime = {}};
        const std::vector<RedisValue>& fields = standings[i].items;
        // A standing is taken only for ids that came from the due set and whose HMGET gave all
        // four fields with a state; anything else leaves standing and uptime empty, as for a first
        // check.
        if (checked[i] && fields.size() == 4 && fields[0].kind != RedisValue::Kind::kNil) {
            proxy.standing =
                StandingOf(fields[0].AsNumber(), fields[1].AsNumber(), fields[2].AsNumber());
            proxy.uptime = UptimeRings::Decode(fields[3].text);
        }
        due.push_back(std::move(proxy));
    }
    return due;
}

// Sends the updates in chunks of kUpdatesPerCall, one EVALSHA each, with the profile and then ten
// arguments per update. Example: 450 updates make calls of 200, 200 and 50; none makes no call.
// NumberOf throws on an error answer, so chunks already sent stay written and later ones are not
// sent.
void RedisPoolStore::WriteProfileResults(const std::string& profile,
                                         std::span<const ProfileUpdate> updates) {
    for (std::size_t first = 0; first < updates.size(); first += kUpdatesPerCall) {
        std::vector<std::string> command = {"EVALSHA", writeProfileScript_, "0", profile};
        for (const ProfileUpdate& update :
             updates.subspan(first, std::min(kUpdatesPerCall, updates.size() - first))) {
            command.insert(command.end(),
                           {Text(update.id), Text(static_cast<std::int64_t>(update.standing.state)),
                            Text(update.standing.consecutiveFailures),
                            Text(RecentOf(update.standing)), Text(update.checkedAtMs),
                            update.success ? "1" : "0", Text(update.delayMs), Text(update.dueAtMs),
                            update.reason, update.uptime.Encode()});
        }
        NumberOf(std::move(command));
    }
}

// One entry per profile noted in kProfiles, with its seen time and the sizes of its four state
// sets, sorted by profile name.
std::vector<ProfileCounts> RedisPoolStore::ProfileCountsOf() {
    std::vector<ProfileCounts> counts;
    const RedisValue profiles = link_.Command({"HGETALL", kProfiles});
    for (std::size_t i = 0; i + 1 < profiles.items.size(); i += 2) {
        counts.push_back(ProfileCounts{.profile = profiles.items[i].text,
                                       .seenMs = profiles.items[i + 1].AsNumber(),
                                       .states = {}});
    }
    std::sort(counts.begin(), counts.end(),
              [](const ProfileCounts& a, const ProfileCounts& b) { return a.profile < b.profile; });
    for (const ProfileCounts& profile : counts) {
        // Four SCARDs per profile, appended in the order they are read back, so the answer for
        // profile i and state s sits at sizes[i * 4 + s]; example: the second profile's state 2 is
        // sizes[6].
        for (int state = 0; state < 4; ++state) {
            link_.Append({"SCARD", ProfileStateKey(profile.profile, state)});
        }
    }
    const std::vector<RedisValue> sizes = link_.Flush();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        for (std::size_t state = 0; state < 4; ++state) {
            counts[i].states[state] = static_cast<int>(sizes[i * 4 + state].AsNumber());
        }
    }
    return counts;
}

void RedisPoolStore::DropUnseenProfiles(std::int64_t nowMs) {
    for (const ProfileCounts& profile : ProfileCountsOf()) {
        // A profile is dropped only when its last note is older than kProfileKeptMs before nowMs;
        // one noted exactly that long ago is kept.
        if (profile.seenMs >= nowMs - kProfileKeptMs) {
            continue;
        }
        std::vector<std::int64_t> ids;
        // The per-proxy standing keys are found through the profile's checked set and deleted
        // kPage at a time.
        ForEachMember(ProfileCheckedKey(profile.profile),
                      [&ids](std::int64_t id) { ids.push_back(id); });
        for (std::size_t first = 0; first < ids.size(); first += kPage) {
            for (std::size_t i = first; i < std::min(ids.size(), first + kPage); ++i) {
                link_.Append({"DEL", ProfileKey(profile.profile, ids[i])});
            }
            link_.Flush();
        }
        // The profile's shared keys go after its per-proxy keys, and its kProfiles entry in the
        // same pipeline, so ProfileCountsOf no longer lists it.
        link_.Append({"DEL", ProfileDueKey(profile.profile), ProfileCheckedKey(profile.profile),
                      ProfileStateKey(profile.profile, 0), ProfileStateKey(profile.profile, 1),
                      ProfileStateKey(profile.profile, 2), ProfileStateKey(profile.profile, 3)});
        link_.Append({"HDEL", kProfiles, profile.profile});
        link_.Flush();
    }
}

} // namespace pv::pool
