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
