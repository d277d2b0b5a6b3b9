#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

// What the benchmarks of kept pools share: lists of loopback proxies, keepers timed to their
// first cycle, the processor time they took.
namespace pv::bench {

// The processor time of this process's children that have ended, in seconds.
double ChildrenCpuSeconds();
double Seconds(std::chrono::steady_clock::time_point since);
// A loopback port nothing listens on: connections to it are refused.
int ClosedPort();
// `count` proxies going round `ports`, each with a login of its own, so that every line is
// another proxy of the pool (the fixtures take any login).
void AppendProxies(std::ofstream& list, const std::vector<int>& ports, int count,
                   const std::string& name);
int Run(const std::string& command);
// Starts the program at `cli` (keep and its arguments) and waits for its first cycle's line;
// the seconds from the start until then, 0 when none came.
double TimeFirstCycle(const std::string& cli, const std::vector<std::string>& arguments);

} // namespace pv::bench
