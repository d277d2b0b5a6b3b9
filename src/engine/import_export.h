#pragma once

#include <vector>

namespace pv::toolkit {
class Toolkit;
}

namespace pv::engine {

// The click handler of 按钮_导入: lets the user pick a proxy list file and appends a row for
// every usable line, serving the window's messages after each row; pane 0 then shows the
// table's row count. Runs on the UI thread.
void ImportProxyList(toolkit::Toolkit& toolkit);
// The same, where the dialog may give several files and proxies the list has may be skipped:
// one file, duplicates kept, is the import above; otherwise the files are read one after
// another and the user is told how many rows were added, how many proxies were duplicates
// and how many lines held none.
void ImportProxyList(toolkit::Toolkit& toolkit, bool skipDuplicates);

// Exports the given rows (those the list shows), in their order, as every row is exported:
// "proxy----delay----status".
void ExportShownRows(toolkit::Toolkit& toolkit, const std::vector<int>& rows);

// The click handler of 按钮_导出: writes the valid proxies, or all rows with their results,
// to a file the user picks, one line per row ending in CR LF, and reports how many lines it
// wrote. Each row is read whole, at one moment, while checks go on writing results. Runs
// on the UI thread.
void ExportProxyList(toolkit::Toolkit& toolkit);

// The list menu's second export: every row with its result and what its check learned (exit
// address, anonymity level, country), to a file the user picks, reported as the export is.
void ExportRevealedProxyList(toolkit::Toolkit& toolkit);

} // namespace pv::engine
