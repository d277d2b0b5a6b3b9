#pragma once

#include <optional>
#include <string_view>

namespace pv::serve {

// A file of the dashboard, built into the program so that it works with no internet.
struct DashboardFile {
    std::string_view contentType;
    std::string_view bytes;
};

// The dashboard's file at `path`: "/" (its page), "/dashboard.js", "/dashboard.css" and
// "/chart.js" (Chart.js, as Debian packages it); none for any other path. They hold no figure
// of the pool: they are served without the API key, and read the figures with it.
std::optional<DashboardFile> DashboardFileAt(std::string_view path);

} // namespace pv::serve
