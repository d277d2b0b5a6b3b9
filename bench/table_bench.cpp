// The proxy list at scale: imports a generated 1,000,000-line file and exports all rows
// through the headless toolkit, and reports rows per second, peak memory and what the table
// stores per row beyond the cell texts themselves.
#include "engine/import_export.h"
#include "proxy_file.h"
#include "proxylist/proxy_table.h"
#include "shell/headless/headless_toolkit.h"
#include "text/line_file.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;
// The run fails unless exactly this many rows end up in the table.
constexpr int kLines = 1'000'000;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    // The pid in the folder name keeps runs going at the same time apart.
    const fs::path dir = fs::temp_directory_path() / ("pv-table-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string input = (dir / "list.txt").string();
    const std::string output = (dir / "export.txt").string();
    if (!pv::bench::WriteProxyFile(input, kLines)) {
        std::fprintf(stderr, "cannot write %s\n", input.c_str());
        return 1;
    }

    pv::shell::HeadlessToolkit toolkit;
    std::string nextPath = input;
    // The responder reads nextPath by reference when a dialog opens, so setting it before the
    // export points the save dialog at the output file.
    toolkit.SetFileDialogResponder(
        [&](const auto&) -> std::optional<std::string> { return nextPath; });
    // Yes/no boxes are answered No and every other box OK, so no question stops the import or
    // export.
    toolkit.SetMessageResponder([](const auto& box) {
        return box.buttons == pv::toolkit::MessageButtons::kYesNo ? pv::toolkit::kNoPressed
                                                                  : pv::toolkit::kOkPressed;
    });

    auto start = Clock::now();
    // The time covers the whole import as run on the UI thread, not only the file read.
    toolkit.RunOnUiThread([&] { pv::engine::ImportProxyList(toolkit); });
    const double importSeconds = SecondsSince(start);

    nextPath = output;
    start = Clock::now();
    toolkit.RunOnUiThread([&] { pv::engine::ExportProxyList(toolkit); });
    const double exportSeconds = SecondsSince(start);

    pv::proxylist::ProxyTable& table = toolkit.ProxyList();
    const int rows = table.RowCount();
    std::size_t textBytes = 0;
    for (int i = 0; i < rows; ++i) {
        // The cell texts summed here are taken from StoreBytes; a store of 60,000,000 bytes with
        // 40,000,000 of text over 1,000,000 rows reports 20.0 bytes per row.
        const auto row = table.ReadRow(i);
        textBytes += row->number.size() + row->host.size() + row->port.size() + row->delay.size() +
                     row->status.size();
    }
    const auto exported = fs::file_size(output);
    fs::remove_all(dir);
    if (rows != kLines || exported == 0) {
        std::fprintf(stderr, "imported %d rows of %d\n", rows, kLines);
        return 1;
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("import_rows_per_s=%.0f\n", rows / importSeconds);
    std::printf("export_rows_per_s=%.0f\n", rows / exportSeconds);
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
    std::printf("peak_rss_mib=%.1f\n", static_cast<double>(usage.ru_maxrss) / 1024);
    std::printf("store_bytes_per_row=%.1f\n",
                static_cast<double>(table.StoreBytes() - textBytes) / rows);
    return 0;
}
