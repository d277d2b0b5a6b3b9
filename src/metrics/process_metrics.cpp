/*
 * Gathers this process's figures from Linux's /proc and getrlimit and writes them under the
 * process_* metric names. ThisProcessFigures parses /proc/self/stat through ReadProcStat with the
 * clock tick rate, page size and boot time, then counts open descriptors and reads the descriptor
 * limit. WriteProcessMetrics writes each figure as a family of one sample. A figure that cannot be
 * read keeps ProcessFigures' default.
 */
#include "metrics/process_metrics.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace pv::metrics {

namespace {

// A file that cannot be read gives an empty string: BootTimeSeconds then returns 0 and
// ReadProcStat finds no ')'.
std::string FileText(const char* path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// btime is the boot moment in seconds since the epoch; without the line, start times are counted
// from 0.
double BootTimeSeconds() {
    std::istringstream stat(FileText("/proc/stat"));
    std::string line;
    while (std::getline(stat, line)) {
        if (line.starts_with("btime ")) {
            return std::stod(line.substr(6));
        }
    }
    return 0;
}

std::int64_t OpenFiles() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return 0;
    }
    std::int64_t count = 0;
    while (const dirent* entry = readdir(folder)) {
        // '.' and '..' are not counted; each descriptor's entry is named by its number.
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(folder);
    // The descriptor that reads the folder is no file of the process's own.
    return count > 0 ? count - 1 : 0;
}

} // namespace

std::optional<ProcessFigures> ReadProcStat(std::string_view line, long ticksPerSecond,
                                           long pageBytes, double bootTimeSeconds) {
    // The command's name stands in parentheses and may hold anything, parentheses too: the
    // fields start after the last one.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string_view::npos || ticksPerSecond <= 0) {
        return std::nullopt;
    }
    std::istringstream fields{std::string(line.substr(nameEnd + 1))};
    // From field 3 (state) on; utime and stime are fields 14 and 15, starttime 22, vsize
    // 23, rss 24.
    std::vector<std::string> values;
    std::string value;
    // Only 22 fields are read, state (field 3) to rss (field 24), so later ones are never parsed.
    while (values.size() < 22 && fields >> value) {
        values.push_back(value);
    }
    if (values.size() < 22) {
        return std::nullopt;
    }
    // values[0] is field 3, so field n sits at n − 3; stoll throws on a non-number, which the
    // catch below turns into nothing read.
    const auto field = [&](int number) { return std::stoll(values[number - 3]); };
    try {
        ProcessFigures figures;
        // utime and stime are in clock ticks, e.g. 250 ticks at 100 per second give 2.5 s;
        // starttime is in ticks since boot, hence the boot time added.
        figures.cpuSeconds =
            static_cast<double>(field(14) + field(15)) / static_cast<double>(ticksPerSecond);
        figures.startTimeSeconds =
            bootTimeSeconds + static_cast<double>(field(22)) / static_cast<double>(ticksPerSecond);
        figures.virtualBytes = field(23);
        // rss counts pages, so it is multiplied by the page size; vsize is already in bytes.
        figures.residentBytes = field(24) * pageBytes;
        return figures;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ProcessFigures ThisProcessFigures() {
    ProcessFigures figures = ReadProcStat(FileText("/proc/self/stat"), sysconf(_SC_CLK_TCK),
                                          sysconf(_SC_PAGESIZE), BootTimeSeconds())
                                 .value_or(ProcessFigures{});
    figures.openFiles = OpenFiles();
    rlimit limit{};
    // An unlimited descriptor limit leaves maxFiles at its default rather than writing
    // RLIM_INFINITY as a number.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        figures.maxFiles = static_cast<std::int64_t>(limit.rlim_cur);
    }
    return figures;
}

void WriteProcessMetrics(MetricsText& text, const ProcessFigures& figures) {
    text.Single("process_cpu_seconds_total", "counter",
                "Total user and system CPU time spent in seconds.", figures.cpuSeconds);
    text.Single("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
                figures.residentBytes);
    text.Single("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
                figures.virtualBytes);
    text.Single("process_start_time_seconds", "gauge",
                "Start time of the process since unix epoch in seconds.", figures.startTimeSeconds);
    text.Single("process_open_fds", "gauge", "Number of open file descriptors.", figures.openFiles);
    text.Single("process_max_fds", "gauge", "Maximum number of open file descriptors.",
                figures.maxFiles);
}

} // namespace pv::metrics
