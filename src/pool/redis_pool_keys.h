#pragma once

#include "pool/redis_link.h"
#include "pool/redis_pool_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The keys of a pool on Redis, and how a proxy's record is read back from them.
namespace pv::pool::redis_keys {

inline constexpr const char* kPool = "pv:pool";                // "1" once a pool is there
inline constexpr const char* kIds = "pv:ids";                  // identity -> id
inline constexpr const char* kNextId = "pv:next-id";           // the last id given out
inline constexpr const char* kVersion = "pv:version";          // counts every change
inline constexpr const char* kLastChecked = "pv:last-checked"; // id by its last check
inline constexpr const char* kSampleHours = "pv:sample-hours";
inline constexpr const char* kDailyDays = "pv:daily-days";
inline constexpr const char* kCycles = "pv:cycles";
inline constexpr const char* kSources = "pv:sources";             // name -> source id
inline constexpr const char* kNextSourceId = "pv:source-next-id"; // the last source id given out
inline constexpr const char* kBanHosts = "pv:ban-hosts";          // hosts with a run of bans kept
inline constexpr const char* kProfiles = "pv:profiles";           // check profile -> last seen, ms
inline constexpr const char* kServed = "pv:served"; // id by the requests gateways sent through it

inline std::string ProxyKey(std::int64_t id) {
    return "pv:proxy:" + std::to_string(id);
}
// The ids of the proxies in a state.
inline std::string StateKey(int state) {
    return "pv:state:" + std::to_string(state);
}
inline std::string NewKey(int bucket) {
    return "pv:new:" + std::to_string(bucket);
}
inline std::string DueKey(int bucket) {
    return "pv:due:" + std::to_string(bucket);
}
inline std::string SamplesKey(std::int64_t hour) {
    return "pv:samples:" + std::to_string(hour);
}
inline std::string DailyKey(std::int64_t day) {
    return "pv:daily:" + std::to_string(day);
}

// A source's settings, standing and last fetch.
inline std::string SourceKey(std::int64_t id) {
    return "pv:source:" + std::to_string(id);
}
// The ids of the proxies in the last list a source brought.
inline std::string ListedKey(std::int64_t id) {
    return SourceKey(id) + ":listed";
}
// The ids of the proxies a source found first.
inline std::string CreditedKey(std::int64_t id) {
    return SourceKey(id) + ":credited";
}

// The runs of bans a host gave proxies: id -> "since until in_a_row reason".
inline std::string BansKey(const std::string& host) {
    return "pv:bans:" + host;
}

// What a pool keeps of a check profile: a proxy's standing for it, the ids by when they fall
// due for it, by their state for it, and every id it has a standing of.
inline std::string ProfileKey(const std::string& profile, std::int64_t id) {
    return "pv:profile:" + profile + ":" + std::to_string(id);
}
inline std::string ProfileDueKey(const std::string& profile) {
    return "pv:profile:" + profile + ":due";
}
inline std::string ProfileStateKey(const std::string& profile, int state) {
    return "pv:profile:" + profile + ":state:" + std::to_string(state);
}
inline std::string ProfileCheckedKey(const std::string& profile) {
    return "pv:profile:" + profile + ":checked";
}

inline std::string Text(std::int64_t number) {
    return std::to_string(number);
}

// What a script answers when the pool's marker key is gone: it changes nothing then.
inline constexpr std::string_view kPoolGoneError = "POOLGONE";

// Said when the pool's marker key is gone (FLUSHDB, a restart without persistence): results
// are held, and nothing makes keys of a pool that pool add has not made again.
inline std::string PoolGone(const RedisLink& link) {
    return "the pool is gone from redis://" + link.Address().Text();
}

// The message of an error Redis answered.
inline std::string AnswerError(const RedisLink& link, const RedisValue& answer) {
    if (answer.text.starts_with(kPoolGoneError)) {
        return PoolGone(link);
    }
    return "Redis at " + link.Address().Text() + ": " + answer.text;
}

// A field of HGETALL's field-value pairs: null when there is none; its text (empty for
// none); its number (none, or 0, when missing or empty).
const std::string* FieldOf(const RedisValue& fields, std::string_view name);
std::string FieldText(const RedisValue& fields, std::string_view name);
std::optional<std::int64_t> FieldOptionalNumber(const RedisValue& fields, std::string_view name);
std::int64_t FieldNumber(const RedisValue& fields, std::string_view name);

// A record from HGETALL's field-value pairs; id 0 when there were none.
RedisPoolStore::StoredRecord StoredRecordOf(const RedisValue& fields);

} // namespace pv::pool::redis_keys
