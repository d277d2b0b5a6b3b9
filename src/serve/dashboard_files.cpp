/*
 * Serves the dashboard's few files from byte arrays linked into the program, each paired with the
 * content type a browser needs. DashboardFileAt matches the whole path exactly, so "/index.html?x"
 * or "/dashboard.js/" finds nothing. The views it returns point into arrays of static storage, so
 * they stay valid as long as any request holds them.
 */
#include "serve/dashboard_files.h"

#include <cstddef>

namespace pv::serve {

namespace embedded {
// Made at build time from src/serve/dashboard/ and Chart.js (see CMakeLists.txt).
extern const unsigned char kIndexHtml[];
extern const std::size_t kIndexHtmlSize;
extern const unsigned char kDashboardJs[];
extern const std::size_t kDashboardJsSize;
extern const unsigned char kDashboardCss[];
extern const std::size_t kDashboardCssSize;
extern const unsigned char kChartJs[];
extern const std::size_t kChartJsSize;
} // namespace embedded

namespace {

// The size is the given count and is not found by a NUL, so a file that holds zero bytes is still
// served whole.
std::string_view Bytes(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

} // namespace

std::optional<DashboardFile> DashboardFileAt(std::string_view path) {
    using namespace embedded;
    if (path == "/" || path == "/index.html") {
        return DashboardFile{"text/html; charset=utf-8", Bytes(kIndexHtml, kIndexHtmlSize)};
    }
    if (path == "/dashboard.js") {
        return DashboardFile{"text/javascript; charset=utf-8",
                             Bytes(kDashboardJs, kDashboardJsSize)};
    }
    if (path == "/dashboard.css") {
        return DashboardFile{"text/css; charset=utf-8", Bytes(kDashboardCss, kDashboardCssSize)};
    }
    if (path == "/chart.js") {
        return DashboardFile{"text/javascript; charset=utf-8", Bytes(kChartJs, kChartJsSize)};
    }
    return std::nullopt;
}

} // namespace pv::serve
