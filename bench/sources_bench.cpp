// The reader of list sites' pages on a generated 20 MB HTML page of tables (address, port,
// protocol, country cells in each row, as the big free list sites write them): the best of
// several passes, in MB per second.
#include "proxylist/source_formats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

constexpr std::size_t kPageBytes = 20'000'000;
constexpr int kPasses = 5;

std::string MakeTablePage(std::size_t& proxies) {
    std::string page = "<!DOCTYPE html><html><head><title>Free proxy list</title></head><body>"
                       "<table class=\"list\"><thead><tr><th>IP Address</th><th>Port</th>"
                       "<th>Protocol</th><th>Country</th><th>Last checked</th></tr></thead>"
                       "<tbody>\n";
    static const char* const kProtocols[] = {"HTTP", "HTTPS", "SOCKS4", "SOCKS5"};
    while (page.size() < kPageBytes) {
        const std::size_t n = proxies++;
        char row[256];
        std::snprintf(row, sizeof row,
                      "<tr><td class=\"ip\">%zu.%zu.%zu.%zu</td><td>%zu</td><td>%s</td>"
                      "<td><img src=\"/flags/de.png\"> Germany</td><td>%zu minutes ago</td></tr>\n",
                      10 + n / 16'777'216 % 200, n / 65'536 % 256, n / 256 % 256, n % 256,
                      1024 + n % 60'000, kProtocols[n % 4], n % 60);
        page += row;
    }
    page += "</tbody></table></body></html>\n";
    return page;
}

} // namespace

int main() {
    std::size_t proxies = 0;
    const std::string page = MakeTablePage(proxies);
    double bestSeconds = 1e9;
    std::size_t lines = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        const pv::proxylist::SourceList list = pv::proxylist::ReadSourceList(page);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        bestSeconds = std::min(bestSeconds, elapsed.count());
        lines = static_cast<std::size_t>(std::count(list.lines.begin(), list.lines.end(), '\n'));
    }
    std::printf("source_page_bytes=%zu\n", page.size());
    std::printf("source_page_proxies=%zu\n", proxies);
    std::printf("source_proxies_read=%zu\n", lines);
    std::printf("source_parse_mb_per_s=%.1f\n",
                static_cast<double>(page.size()) / 1e6 / bestSeconds);
    return lines == proxies ? 0 : 1;
}
