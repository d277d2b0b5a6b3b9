#pragma once

#include "metrics/metrics_text.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace pv::metrics {

// What the system tells of this process, as Prometheus' process_* metrics name it.
struct ProcessFigures {
    double cpuSeconds = 0;
    std::int64_t residentBytes = 0;
    std::int64_t virtualBytes = 0;
    double startTimeSeconds = 0; // since the epoch
    std::int64_t openFiles = 0;
    std::int64_t maxFiles = 0;
};

// The figures of /proc/PID/stat's line, given the clock's ticks a second, the page size and
// when the machine booted (seconds since the epoch); none when the line is not one.
std::optional<ProcessFigures> ReadProcStat(std::string_view line, long ticksPerSecond,
                                           long pageBytes, double bootTimeSeconds);

// This process's figures now; those the system would not tell are left at 0.
ProcessFigures ThisProcessFigures();

// process_cpu_seconds_total, process_resident_memory_bytes, process_virtual_memory_bytes,
// process_start_time_seconds, process_open_fds and process_max_fds.
void WriteProcessMetrics(MetricsText& text, const ProcessFigures& figures);

} // namespace pv::metrics
