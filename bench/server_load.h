#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace pv::bench {

// ApacheBench's requests per second for `requests` requests, `clients` at once, each over a
// new connection (over kept ones with `keepAlive`), to `url` (through the HTTP proxy `proxy`,
// host:port, when it is given). Exits the benchmark when a request failed; answers of another
// length than the first count as failures unless `lengthsVary`.
double AbRequestsPerSecond(const std::string& url, int requests, int clients,
                           const std::string& proxy = {}, bool lengthsVary = false,
                           bool keepAlive = false);

// Starts the built command line with `arguments` (its standard error to /dev/null) and
// waits until it listens on `port`; exits the benchmark when it does not.
pid_t StartCliServer(const std::string& program, const std::vector<std::string>& arguments,
                     int port);
// SIGTERM, and waits for its end.
void StopProcess(pid_t pid);

// What the process's resident memory is now, KiB.
long ResidentKib(pid_t pid);

} // namespace pv::bench
