#pragma once

#include <string_view>

// The Lua scripts through which a pool on Redis changes: Redis runs each call whole, so no
// other writer sees or makes half a change. Key names as in redis_pool_keys.h.
namespace pv::pool::redis_scripts {

// Adds proxies, several a call, and answers for each: 0 added, 1 already there, 2 retired and
// made new again. A fetch of a source names it: a proxy new to the pool is credited to it,
// and every proxy goes into the list being made (a set); when that source is gone, nothing is
// added and the answer is -1. ARGV: now, the source's id and the list's key ('' and '' for
// none), then for each proxy its identity, bucket, line, protocol, host, port, user and
// password.
inline constexpr std::string_view kAddScript = R"(
local now, source, listing = ARGV[1], ARGV[2], ARGV[3]
if source ~= '' and redis.call('EXISTS', 'pv:source:' .. source) == 0 then return -1 end
local answers = {}
local changed = false
for r = 1, (#ARGV - 3) / 8 do
  local at = 4 + (r - 1) * 8
  local identity, bucket = ARGV[at], ARGV[at + 1]
  local id = redis.call('HGET', 'pv:ids', identity)
  if id then
    local key = 'pv:proxy:' .. id
    if redis.call('HGET', key, 'state') ~= '3' then
      answers[r] = 1
    else
      redis.call('HSET', key, 'state', '0', 'failures', '0', 'recent', '0', 'due_at', now)
      redis.call('HINCRBY', key, 'rev', 1)
      redis.call('SMOVE', 'pv:state:3', 'pv:state:0', id)
      redis.call('ZADD', 'pv:new:' .. bucket, now, id)
      answers[r] = 2
      changed = true
    end
  else
    id = redis.call('INCR', 'pv:next-id')
    redis.call('HSET', 'pv:ids', identity, id)
    redis.call('HSET', 'pv:proxy:' .. id, 'line', ARGV[at + 2], 'protocol', ARGV[at + 3],
      'host', ARGV[at + 4], 'port', ARGV[at + 5], 'user', ARGV[at + 6],
      'password', ARGV[at + 7], 'state', '0', 'failures', '0', 'recent', '0',
      'first_seen', now, 'due_at', now, 'bucket', bucket, 'rev', '1')
    if source ~= '' then
      redis.call('HSET', 'pv:proxy:' .. id, 'source', source)
      redis.call('SADD', 'pv:source:' .. source .. ':credited', id)
    end
    redis.call('SADD', 'pv:state:0', id)
    redis.call('ZADD', 'pv:new:' .. bucket, now, id)
    answers[r] = 0
    changed = true
  end
  if listing ~= '' then redis.call('SADD', listing, id) end
end
if changed then
  redis.call('SET', 'pv:pool', '1')
  redis.call('INCR', 'pv:version')
end
return answers
)";

// Removes a proxy with its results: 1 removed, 0 not there. ARGV: identity.
inline constexpr std::string_view kRemoveScript = R"(
local id = redis.call('HGET', 'pv:ids', ARGV[1])
if not id then return 0 end
local key = 'pv:proxy:' .. id
local bucket, state, source = unpack(redis.call('HMGET', key, 'bucket', 'state', 'source'))
redis.call('DEL', key)
redis.call('HDEL', 'pv:ids', ARGV[1])
redis.call('ZREM', 'pv:new:' .. bucket, id)
redis.call('ZREM', 'pv:due:' .. bucket, id)
redis.call('ZREM', 'pv:last-checked', id)
redis.call('ZREM', 'pv:served', id)
redis.call('SREM', 'pv:state:' .. state, id)
if source then redis.call('SREM', 'pv:source:' .. source .. ':credited', id) end
for _, other in ipairs(redis.call('HVALS', 'pv:sources')) do
  redis.call('SREM', 'pv:source:' .. other .. ':listed', id)
end
for _, hour in ipairs(redis.call('SMEMBERS', 'pv:sample-hours')) do
  redis.call('HDEL', 'pv:samples:' .. hour, id)
end
for _, day in ipairs(redis.call('SMEMBERS', 'pv:daily-days')) do
  redis.call('HDEL', 'pv:daily:' .. day, 'c' .. id, 's' .. id)
end
for _, profile in ipairs(redis.call('HKEYS', 'pv:profiles')) do
  local base = 'pv:profile:' .. profile
  redis.call('DEL', base .. ':' .. id)
  redis.call('ZREM', base .. ':due', id)
  redis.call('SREM', base .. ':checked', id)
  for state = 0, 3 do redis.call('SREM', base .. ':state:' .. state, id) end
end
redis.call('INCR', 'pv:version')
return 1
)";

// Writes results, each onto the record it was weighed against, and answers for each: 1
// written, 2 written before (a write tried again after the link broke), 0 the record changed
// since (its revision is another), -1 the proxy is gone. The record keeps the marks of its
// last writes for that. Several results a call, each whole: fewer calls, the same outcome.
// Without the pool's marker key it writes nothing and answers the error POOLGONE.
// ARGV: how many results; then for each its id, revision, state, due time ('' when never),
// sample, hour, checked at, the write's mark, how many of the record's fields and values
// follow, and those.
inline constexpr std::string_view kWriteScript = R"(
if redis.call('EXISTS', 'pv:pool') == 0 then
  return redis.error_reply('POOLGONE')
end
local answers = {}
local at = 2
local changed = false
local hours = {}
for r = 1, tonumber(ARGV[1]) do
  local id, expected, newState, due = ARGV[at], ARGV[at + 1], ARGV[at + 2], ARGV[at + 3]
  local sample, hour, checked, mark = ARGV[at + 4], ARGV[at + 5], ARGV[at + 6], ARGV[at + 7]
  local first = at + 9
  local last = first + tonumber(ARGV[at + 8]) - 1
  at = last + 1
  local key = 'pv:proxy:' .. id
  local revision, state, bucket, writes =
    unpack(redis.call('HMGET', key, 'rev', 'state', 'bucket', 'writes'))
  writes = writes or ''
  if not revision then
    answers[r] = -1
  elseif string.find(' ' .. writes .. ' ', ' ' .. mark .. ' ', 1, true) then
    answers[r] = 2
  elseif revision ~= expected then
    answers[r] = 0
  else
    local marks = {mark}
    for old in string.gmatch(writes, '%S+') do
      if #marks < 4 then table.insert(marks, old) end
    end
    redis.call('HSET', key, 'rev', tostring(tonumber(revision) + 1), 'writes',
      table.concat(marks, ' '), unpack(ARGV, first, last))
    if state ~= newState then
      redis.call('SMOVE', 'pv:state:' .. state, 'pv:state:' .. newState, id)
    end
    if state == '0' then redis.call('ZREM', 'pv:new:' .. bucket, id) end
    if due == '' then
      redis.call('ZREM', 'pv:due:' .. bucket, id)
    else
      redis.call('ZADD', 'pv:due:' .. bucket, due, id)
    end
    local samples = 'pv:samples:' .. hour
    local before = redis.call('HGET', samples, id) or ''
    redis.call('HSET', samples, id, before .. sample)
    if not hours[hour] then
      hours[hour] = true
      redis.call('SADD', 'pv:sample-hours', hour)
    end
    redis.call('ZADD', 'pv:last-checked', checked, id)
    changed = true
    answers[r] = 1
  end
end
if changed then redis.call('INCR', 'pv:version') end
return answers
)";

// Sets proxies' delays over the day, or clears them ('' for none), unless a proxy is gone.
// ARGV: for each proxy its id, median and 90th percentile.
inline constexpr std::string_view kDelaysScript = R"(
for at = 1, #ARGV, 3 do
  local key = 'pv:proxy:' .. ARGV[at]
  if redis.call('EXISTS', key) == 1 then
    if ARGV[at + 1] == '' then
      redis.call('HDEL', key, 'delay_median', 'delay_p90')
    else
      redis.call('HSET', key, 'delay_median', ARGV[at + 1], 'delay_p90', ARGV[at + 2])
    end
  end
end
return 1
)";

} // namespace pv::pool::redis_scripts
