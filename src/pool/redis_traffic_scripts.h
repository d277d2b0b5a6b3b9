#pragma once

#include <string_view>

// The Lua script through which what gateways carried reaches a pool on Redis, run whole. Key
// names as in redis_pool_keys.h.
namespace pv::pool::redis_scripts {

// Adds traffic to proxies' records and ranks them by requests in pv:served. ARGV: for each
// proxy its id, requests, failures, bytes in, bytes out, and when it was last used. A proxy
// that is gone is passed over. It changes no verdict: pv:version stays as it was.
inline constexpr std::string_view kAddTrafficScript = R"(
if redis.call('EXISTS', 'pv:pool') == 0 then return redis.error_reply('POOLGONE') end
for i = 1, #ARGV - 5, 6 do
  local id = ARGV[i]
  local key = 'pv:proxy:' .. id
  if redis.call('EXISTS', key) == 1 then
    redis.call('HINCRBY', key, 'served_requests', ARGV[i + 1])
    redis.call('HINCRBY', key, 'served_failures', ARGV[i + 2])
    redis.call('HINCRBY', key, 'bytes_in', ARGV[i + 3])
    redis.call('HINCRBY', key, 'bytes_out', ARGV[i + 4])
    local last = tonumber(redis.call('HGET', key, 'last_used') or '0')
    if tonumber(ARGV[i + 5]) > last then redis.call('HSET', key, 'last_used', ARGV[i + 5]) end
    if tonumber(ARGV[i + 1]) > 0 then redis.call('ZINCRBY', 'pv:served', ARGV[i + 1], id) end
  end
end
return 0
)";

} // namespace pv::pool::redis_scripts
