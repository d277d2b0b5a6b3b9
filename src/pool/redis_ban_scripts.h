#pragma once

#include <string_view>

// The Lua scripts through which a pool's bans and check profiles change on Redis, each run
// whole. Key names as in redis_pool_keys.h; a ban is kept as "since until in_a_row reason".
namespace pv::pool::redis_scripts {

// Writes what sites did with requests proxies carried. ARGV: the first ban's length, the
// longest, how long a run is remembered after its last ban ended, then for each result its
// proxy id, host, time, '1' for a ban or '0' for an answer, and reason. A ban of a proxy that
// is gone is dropped. The length doubles as NextBanOf's does.
inline constexpr std::string_view kRecordSiteScript = R"(
if redis.call('EXISTS', 'pv:pool') == 0 then return redis.error_reply('POOLGONE') end
local banFor, most, kept = tonumber(ARGV[1]), tonumber(ARGV[2]), tonumber(ARGV[3])
for i = 4, #ARGV - 4, 5 do
  local id, host, at, reason = ARGV[i], ARGV[i + 1], tonumber(ARGV[i + 2]), ARGV[i + 4]
  local key = 'pv:bans:' .. host
  if ARGV[i + 3] == '0' then
    redis.call('HDEL', key, id)
  elseif redis.call('EXISTS', 'pv:proxy:' .. id) == 1 then
    local inARow = 1
    local old = redis.call('HGET', key, id)
    if old then
      local lastUntil, before = string.match(old, '^%d+ (%d+) (%d+) ')
      if at - tonumber(lastUntil) <= kept then inARow = tonumber(before) + 1 end
    end
    local lasts = math.max(banFor, 1)
    local doubled = 1
    while doubled < inARow and lasts < most do
      lasts = lasts * 2
      doubled = doubled + 1
    end
    local untilMs = at + math.min(lasts, most)
    redis.call('HSET', key, id, string.format('%.0f %.0f %d ', at, untilMs, inARow) .. reason)
    redis.call('SADD', 'pv:ban-hosts', host)
  end
end
redis.call('INCR', 'pv:version')
return 0
)";

// Forgets a host's runs of bans that ended before ARGV[2], and those of proxies that are
// gone; the host leaves pv:ban-hosts once it has none. ARGV: host, the time.
inline constexpr std::string_view kForgetBansScript = R"(
local key = 'pv:bans:' .. ARGV[1]
local fields = redis.call('HGETALL', key)
for i = 1, #fields, 2 do
  local untilMs = tonumber(string.match(fields[i + 1], '^%d+ (%d+) '))
  if untilMs < tonumber(ARGV[2]) or redis.call('EXISTS', 'pv:proxy:' .. fields[i]) == 0 then
    redis.call('HDEL', key, fields[i])
  end
end
if redis.call('HLEN', key) == 0 then redis.call('SREM', 'pv:ban-hosts', ARGV[1]) end
return 0
)";

// Writes a check profile's results. ARGV: the profile, then for each result its proxy id,
// state, failures in a row, recent results, time, '1' for a success or '0', delay, due time,
// reason and uptime rings. A result for a proxy that is gone is dropped; the proxy's own
// record is left as it is.
inline constexpr std::string_view kWriteProfileScript = R"(
if redis.call('EXISTS', 'pv:pool') == 0 then return redis.error_reply('POOLGONE') end
local base = 'pv:profile:' .. ARGV[1]
for i = 2, #ARGV - 9, 10 do
  local id = ARGV[i]
  if redis.call('EXISTS', 'pv:proxy:' .. id) == 1 then
    local key = base .. ':' .. id
    redis.call('HSET', key, 'state', ARGV[i + 1], 'failures', ARGV[i + 2], 'recent', ARGV[i + 3],
      'last_checked', ARGV[i + 4], 'due_at', ARGV[i + 7], 'last_reason', ARGV[i + 8],
      'uptime', ARGV[i + 9])
    if ARGV[i + 5] == '1' then
      redis.call('HSET', key, 'last_success', ARGV[i + 4], 'delay_ms', ARGV[i + 6])
    end
    redis.call('ZADD', base .. ':due', ARGV[i + 7], id)
    for state = 0, 3 do redis.call('SREM', base .. ':state:' .. state, id) end
    redis.call('SADD', base .. ':state:' .. ARGV[i + 1], id)
    redis.call('SADD', base .. ':checked', id)
  end
end
redis.call('INCR', 'pv:version')
return 0
)";

} // namespace pv::pool::redis_scripts
