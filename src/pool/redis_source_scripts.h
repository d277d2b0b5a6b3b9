#pragma once

#include <string_view>

// The Lua scripts through which a pool's sources change on Redis, each run whole. Key names
// as in redis_pool_keys.h.
namespace pv::pool::redis_scripts {

// Adds a source: its id, or 0 when one of that name is there. ARGV: name, now, then the
// source's settings as field-value pairs.
inline constexpr std::string_view kAddSourceScript = R"(
if redis.call('HEXISTS', 'pv:sources', ARGV[1]) == 1 then return 0 end
local id = redis.call('INCR', 'pv:source-next-id')
redis.call('HSET', 'pv:sources', ARGV[1], id)
redis.call('HSET', 'pv:source:' .. id, 'name', ARGV[1], 'added', ARGV[2], 'due_at', ARGV[2],
  'failures', '0', 'disabled', '', 'listed', '0', unpack(ARGV, 3))
redis.call('SET', 'pv:pool', '1')
redis.call('INCR', 'pv:version')
return id
)";

// Adds a slice of the proxies a fetch of a source brought and notes each in the list being
// made; a proxy new to the pool is credited to the source, a retired one is made new again.
// Answers how many were new, or -1 (adding nothing) when the source is gone. ARGV: source id, now,
// the key of the list being made, then for each proxy its identity, bucket, line, protocol, host,
// port, user and password.
inline constexpr std::string_view kListFoundScript = R"(
if redis.call('EXISTS', 'pv:pool') == 0 then
  return redis.error_reply('POOLGONE')
end
local source, now, listing = ARGV[1], ARGV[2], ARGV[3]
if redis.call('EXISTS', 'pv:source:' .. source) == 0 then return -1 end
local added = 0
local changed = false
for r = 1, (#ARGV - 3) / 8 do
  local at = 4 + (r - 1) * 8
  local identity, bucket = ARGV[at], ARGV[at + 1]
  local id = redis.call('HGET', 'pv:ids', identity)
  if id then
    local key = 'pv:proxy:' .. id
    if redis.call('HGET', key, 'state') == '3' then
      redis.call('HSET', key, 'state', '0', 'failures', '0', 'recent', '0', 'due_at', now)
      redis.call('HINCRBY', key, 'rev', 1)
      redis.call('SMOVE', 'pv:state:3', 'pv:state:0', id)
      redis.call('ZADD', 'pv:new:' .. bucket, now, id)
      changed = true
    end
  else
    id = redis.call('INCR', 'pv:next-id')
    redis.call('HSET', 'pv:ids', identity, id)
    redis.call('HSET', 'pv:proxy:' .. id, 'line', ARGV[at + 2], 'protocol', ARGV[at + 3],
      'host', ARGV[at + 4], 'port', ARGV[at + 5], 'user', ARGV[at + 6],
      'password', ARGV[at + 7], 'state', '0', 'failures', '0', 'recent', '0',
      'first_seen', now, 'due_at', now, 'bucket', bucket, 'rev', '1')
    redis.call('HSET', 'pv:proxy:' .. id, 'source', source)
    redis.call('SADD', 'pv:source:' .. source .. ':credited', id)
    redis.call('SADD', 'pv:state:0', id)
    redis.call('ZADD', 'pv:new:' .. bucket, now, id)
    added = added + 1
    changed = true
  end
  redis.call('SADD', listing, id)
end
if changed then redis.call('INCR', 'pv:version') end
return added
)";

// Writes a fetch of a source: how many proxies it lists, answered (-1 when the source is
// gone). ARGV: source id; the key of the list it brought, or '' when it brought none; '1'
// when it lists what the list before did (a 304); then the source's fields as field-value
// pairs.
inline constexpr std::string_view kRecordFetchScript = R"(
local key = 'pv:source:' .. ARGV[1]
if redis.call('EXISTS', key) == 0 then
  if ARGV[2] ~= '' then redis.call('DEL', ARGV[2]) end
  return -1
end
local found = 0
if ARGV[2] ~= '' then
  found = redis.call('SCARD', ARGV[2])
  if found > 0 then
    redis.call('RENAME', ARGV[2], key .. ':listed')
  else
    redis.call('DEL', key .. ':listed')
  end
  redis.call('HSET', key, 'listed', found)
elseif ARGV[3] == '1' then
  found = tonumber(redis.call('HGET', key, 'listed') or '0')
end
redis.call('HSET', key, 'found', found, unpack(ARGV, 4))
redis.call('INCR', 'pv:version')
return found
)";

// Sets fields of a source unless it is gone: 1 set, 0 gone. ARGV: source id, then
// field-value pairs.
inline constexpr std::string_view kSetSourceScript = R"(
local key = 'pv:source:' .. ARGV[1]
if redis.call('EXISTS', key) == 0 then return 0 end
redis.call('HSET', key, unpack(ARGV, 2))
return 1
)";

// Removes a source; the proxies it found first are credited to none. 1 removed, 0 there was
// none of that name. ARGV: name.
inline constexpr std::string_view kRemoveSourceScript = R"(
local id = redis.call('HGET', 'pv:sources', ARGV[1])
if not id then return 0 end
local key = 'pv:source:' .. id
for _, proxy in ipairs(redis.call('SMEMBERS', key .. ':credited')) do
  redis.call('HDEL', 'pv:proxy:' .. proxy, 'source')
end
redis.call('DEL', key, key .. ':credited', key .. ':listed')
redis.call('HDEL', 'pv:sources', ARGV[1])
redis.call('INCR', 'pv:version')
return 1
)";

} // namespace pv::pool::redis_scripts
