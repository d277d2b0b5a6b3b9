/*
 * Adds proxies from pasted text or from files to the window's list, removes rows, and copies
 * chosen rows as text. For each import call, an Adder takes every line the list reader yields,
 * appends a row for each proxy and tallies what it passed over. When duplicates are to be skipped,
 * it first builds a key set from the table as it stands. Removals first ask RowsMayMove, which
 * refuses while a run goes on or an export pins the rows. Every edit ends by writing the new row
 * count into pane 0.
 */
#include "engine/list_edits.h"

#include "engine/application.h"
#include "engine/row_export.h"
#include "engine/run_commands.h"
#include "proxylist/proxy_file.h"
#include "proxylist/proxy_table.h"
#include "proxylist/row_duplicates.h"
#include "text/blanks.h"
#include "text/code_page.h"
#include "text/program_texts.h"
#include "toolkit/control_names.h"
#include "toolkit/toolkit.h"

#include <optional>

namespace pv::engine {

using toolkit::MessageButtons;
using toolkit::MessageIcon;

namespace {

// Declared ahead so that Adder::Done can call it before its definition further down.
void ShowRowCount(toolkit::Toolkit& toolkit);

// Takes lines from a list, appends their proxies and counts what it skipped.
class Adder {
public:
    // The key set is built from the rows the table holds at construction; with skipDuplicates
    // false, known_ stays empty and every proxy is appended.
    Adder(toolkit::Toolkit& toolkit, bool skipDuplicates)
        : toolkit_(toolkit)
        , table_(toolkit.ProxyList()) {
        if (skipDuplicates) {
            known_.emplace(table_);
        }
    }

    // A line without a proxy counts as unusable only when it has something besides blanks, so
    // empty lines pass without a trace.
    void Line(std::string_view line, const std::optional<proxylist::ProxyAddress>& proxy) {
        if (!proxy) {
            if (!text::TrimBlanks(line).empty()) {
                ++addition_.unusable;
            }
            return;
        }
        // A false from Add counts the proxy as a duplicate, and no row is appended for it.
        if (known_ && !known_->Add(*proxy)) {
            ++addition_.duplicates;
            return;
        }
        table_.AppendProxyRow(*proxy);
        ++addition_.added;
        // Serving the window's messages after each appended row keeps a long import responsive,
        // but other window events may run in the middle of it.
        toolkit_.PumpMessages();
    }

    // The too-long count goes into unusable here. Only stoppedEarly is passed on, in a fresh
    // report, so the notices speak of a text cut short and do not count too-long lines a second
    // time.
    void Report(const proxylist::ListReadReport& report, const std::string& source) {
        addition_.unusable += static_cast<std::int64_t>(report.tooLongLines);
        // Too-long lines are counted among the unusable ones; a text cut short is told.
        proxylist::ListReadReport stopped;
        stopped.stoppedEarly = report.stoppedEarly;
        for (std::string& notice : proxylist::ListReadNotices(stopped, source)) {
            addition_.notices.push_back(std::move(notice));
        }
    }

    // Moves the tally out, so the Adder holds nothing useful after this call.
    ListAddition Done() {
        ShowRowCount(toolkit_);
        return std::move(addition_);
    }

    // Lets AddProxyFiles record a file it could not read alongside the counts.
    ListAddition& Addition() { return addition_; }

private:
    toolkit::Toolkit& toolkit_;
    proxylist::ProxyTable& table_;
    std::optional<proxylist::ProxyKeys> known_;
    ListAddition addition_;
};

// Whether the list's rows may move now; tells the user why not.
bool RowsMayMove(Application& app) {
    toolkit::Toolkit& toolkit = app.Toolkit();
    // RunGoing reads the start/stop button's caption, so this check belongs on the UI thread.
    if (RunGoing(app)) {
        toolkit.ShowMessage(text::Texts().editDuringRun, MessageIcon::kExclamation,
                            MessageButtons::kOk);
        return false;
    }
    if (toolkit.ProxyList().RowsArePinned()) {
        toolkit.ShowMessage(text::Texts().editDuringExport, MessageIcon::kExclamation,
                            MessageButtons::kOk);
        return false;
    }
    return true;
}

void ShowRowCount(toolkit::Toolkit& toolkit) {
    toolkit.SetPaneText(0,
                        text::Texts().paneTotal + std::to_string(toolkit.ProxyList().RowCount()));
}

} // namespace

// Counts come first, then each notice and each unreadable file on its own CR LF line ended by a
// period. For example, 12 added, 3 duplicates, 1 unusable and one unreadable a.txt give "Rows
// added: 12. Duplicates skipped: 3. Unusable lines: 1.\r\nCannot read a.txt.". Paths are converted
// from UTF-8 so that the whole summary is in code page 936.
std::string AdditionSummary(const ListAddition& addition) {
    std::string summary = "Rows added: " + std::to_string(addition.added) +
                          ". Duplicates skipped: " + std::to_string(addition.duplicates) +
                          ". Unusable lines: " + std::to_string(addition.unusable) + ".";
    for (const std::string& notice : addition.notices) {
        summary += "\r\n" + notice + ".";
    }
    for (const std::string& file : addition.unreadableFiles) {
        summary += "\r\nCannot read " + text::Utf8ToCp936(file) + ".";
    }
    return summary;
}

ListAddition AddProxyText(toolkit::Toolkit& toolkit, const std::string& text, bool skipDuplicates) {
    // The reader hands each line to the Adder, then returns its report, which is passed on under
    // the name "the pasted text".
    Adder adder(toolkit, skipDuplicates);
    adder.Report(
        proxylist::ForEachProxyLineIn(
            text,
            [&adder](std::string_view line, const std::optional<proxylist::ProxyAddress>& proxy) {
                adder.Line(line, proxy);
            }),
        "the pasted text");
    return adder.Done();
}

ListAddition AddProxyFiles(toolkit::Toolkit& toolkit, const std::vector<std::string>& paths,
                           bool skipDuplicates) {
    // One Adder serves every file, so the counts are totals over all of them and pane 0 is set
    // once at the end.
    Adder adder(toolkit, skipDuplicates);
    for (const std::string& path : paths) {
        const std::optional<proxylist::ListReadReport> report = proxylist::ForEachProxyLine(
            path,
            [&adder](std::string_view line, const std::optional<proxylist::ProxyAddress>& proxy) {
                adder.Line(line, proxy);
            });
        // No report means the file could not be read; its path is recorded, to be named in the
        // summary.
        if (report) {
            adder.Report(*report, "the file");
        } else {
            adder.Addition().unreadableFiles.push_back(path);
        }
    }
    return adder.Done();
}

int RemoveListRows(Application& app, const std::vector<int>& rows) {
    // An empty selection returns 0 without any message and without asking about the run.
    if (rows.empty() || !RowsMayMove(app)) {
        return 0;
    }
    toolkit::Toolkit& toolkit = app.Toolkit();
    const int removed = toolkit.ProxyList().RemoveRows(rows);
    ShowRowCount(toolkit);
    return removed;
}

int RemoveDuplicateListRows(Application& app) {
    if (!RowsMayMove(app)) {
        return 0;
    }
    toolkit::Toolkit& toolkit = app.Toolkit();
    // Finds the duplicates in the table as it is now and removes them in one call.
    const int removed =
        toolkit.ProxyList().RemoveRows(proxylist::DuplicateRows(toolkit.ProxyList()));
    ShowRowCount(toolkit);
    toolkit.ShowMessage("Duplicate rows removed: " + std::to_string(removed) + ".",
                        MessageIcon::kInformation, MessageButtons::kOk);
    return removed;
}

std::string RowsAsText(toolkit::Toolkit& toolkit, const std::vector<int>& rows) {
    std::string text;
    // Rows are read in the order given; an index for which ReadRow yields nothing is passed over,
    // so the text may have fewer lines than indices.
    for (const int index : rows) {
        if (const std::optional<proxylist::ProxyRow> row = toolkit.ProxyList().ReadRow(index)) {
            // Uses the export's default encoding, code page 936.
            AppendExportLine(text, *row, ExportFields::kDelayAndStatus);
            text += "\r\n";
        }
    }
    return text;
}

} // namespace pv::engine
