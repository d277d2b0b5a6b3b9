/*
 * Serves the list's import and export buttons on the UI thread. A single file imported with
 * duplicates kept is appended straight to the table, then the pane shows the row count and any
 * skipped lines are reported; several files, or skipping duplicates, go through AddProxyFiles and
 * a summary message. The three exports only fill ExportOptions differently (chosen rows, valid
 * rows only, results with reveal) and share ExportToChosenFile. Each handler keeps its button
 * disabled until it returns, because it serves window messages while it reads or writes rows.
 */
#include "engine/import_export.h"

#include "engine/list_edits.h"
#include "engine/row_export.h"
#include "proxylist/proxy_file.h"
#include "proxylist/proxy_table.h"
#include "text/code_page.h"
#include "text/program_texts.h"
#include "toolkit/control_names.h"
#include "toolkit/toolkit.h"

#include <optional>
#include <string>

namespace pv::engine {

using proxylist::ProxyTable;
using toolkit::FileDialogKind;
using toolkit::MessageButtons;
using toolkit::MessageIcon;

namespace {

// Enables the button again on every way out of a handler.
class DisabledWhileInScope {
public:
    DisabledWhileInScope(toolkit::Toolkit& toolkit, std::string_view button)
        : toolkit_(toolkit)
        , button_(button) {
        toolkit_.SetEnabled(button_, false);
    }
    ~DisabledWhileInScope() { toolkit_.SetEnabled(button_, true); }
    DisabledWhileInScope(const DisabledWhileInScope&) = delete;
    DisabledWhileInScope& operator=(const DisabledWhileInScope&) = delete;

private:
    toolkit::Toolkit& toolkit_;
    // Only a view: the name passed in must outlive the guard.
    std::string_view button_;
};

// Lets the user pick the file, writes the rows as `options` say, serving the window's
// messages after each row, and reports how many lines it wrote.
void ExportToChosenFile(toolkit::Toolkit& toolkit, ExportOptions options) {
    const text::ProgramTexts& texts = text::Texts();
    if (!toolkit.ShowFileDialog(FileDialogKind::kSave, texts.fileFilter)) {
        return;
    }
    // Taken only once a file was chosen, so a cancelled dialog never touches the button.
    const DisabledWhileInScope disabled(toolkit, toolkit::kExportButton);
    const std::string path = toolkit.FileDialogPath();
    // Captures the toolkit by reference; it is called only while ExportRows runs, inside this
    // function.
    options.beforeEachRow = [&toolkit] { toolkit.PumpMessages(); };
    const ExportResult result = ExportRows(toolkit.ProxyList(), path, options);
    // A file that could not be created ends the handler with no message at all.
    if (!result.created) {
        return;
    }
    // The path comes from the dialog as UTF-8 and is converted to code page 936 for the message
    // text.
    const std::string shownPath = text::Utf8ToCp936(path);
    if (!result.ok) {
        // The file is incomplete: say so instead of reporting success.
        toolkit.ShowMessage(texts.exportSaved + shownPath + texts.exportFailed,
                            MessageIcon::kExclamation, MessageButtons::kOk);
        return;
    }
    toolkit.ShowMessage(texts.exportSaved + shownPath + texts.exportSucceeded +
                            std::to_string(result.rowsWritten) + texts.exportLines,
                        MessageIcon::kInformation, MessageButtons::kOk);
}

} // namespace

void ImportProxyList(toolkit::Toolkit& toolkit) {
    ImportProxyList(toolkit, false);
}

void ImportProxyList(toolkit::Toolkit& toolkit, bool skipDuplicates) {
    const text::ProgramTexts& texts = text::Texts();
    if (!toolkit.ShowFileDialog(FileDialogKind::kOpen, texts.fileFilter)) {
        return;
    }
    const DisabledWhileInScope disabled(toolkit, toolkit::kImportButton);
    const std::vector<std::string> paths = toolkit.FileDialogPaths();
    // The direct append is taken only for exactly one file with duplicates kept; an empty
    // selection also goes through AddProxyFiles.
    if (paths.size() != 1 || skipDuplicates) {
        const ListAddition addition = AddProxyFiles(toolkit, paths, skipDuplicates);
        toolkit.ShowMessage(AdditionSummary(addition), MessageIcon::kInformation,
                            MessageButtons::kOk);
        return;
    }
    ProxyTable& table = toolkit.ProxyList();
    const std::optional<proxylist::ListReadReport> read = proxylist::AppendProxyFile(
        toolkit.FileDialogPath(), table, [&toolkit] { toolkit.PumpMessages(); });
    // Nothing read means no pane update and no notice.
    if (!read) {
        return;
    }
    toolkit.SetPaneText(0, texts.paneTotal + std::to_string(table.RowCount()));
    // What was skipped is said, so that a list cut short is not taken for the whole.
    std::string notice;
    // Notices are joined by CR LF with no leading separator; no notices, no message.
    for (const std::string& line : proxylist::ListReadNotices(*read, "the file")) {
        notice += (notice.empty() ? "" : "\r\n") + line;
    }
    if (!notice.empty()) {
        toolkit.ShowMessage(notice, MessageIcon::kExclamation, MessageButtons::kOk);
    }
}

void ExportShownRows(toolkit::Toolkit& toolkit, const std::vector<int>& rows) {
    // An empty selection warns before any dialog opens.
    if (rows.empty()) {
        toolkit.ShowMessage(text::Texts().exportNoRows, MessageIcon::kExclamation,
                            MessageButtons::kOk);
        return;
    }
    ExportOptions options;
    options.rows = rows;
    ExportToChosenFile(toolkit, options);
}

void ExportProxyList(toolkit::Toolkit& toolkit) {
    const text::ProgramTexts& texts = text::Texts();
    if (toolkit.ProxyList().RowCount() < 1) {
        toolkit.ShowMessage(texts.exportNoRows, MessageIcon::kExclamation, MessageButtons::kOk);
        return;
    }
    ExportOptions options;
    // Only a Yes answer limits the export to valid rows; any other answer exports every row.
    options.validOnly = toolkit.ShowMessage(texts.exportAskValidOnly, MessageIcon::kExclamation,
                                            MessageButtons::kYesNo) == toolkit::kYesPressed;
    ExportToChosenFile(toolkit, options);
}

void ExportRevealedProxyList(toolkit::Toolkit& toolkit) {
    const text::ProgramTexts& texts = text::Texts();
    if (toolkit.ProxyList().RowCount() < 1) {
        toolkit.ShowMessage(texts.exportNoRows, MessageIcon::kExclamation, MessageButtons::kOk);
        return;
    }
    ExportOptions options;
    options.withReveal = true;
    ExportToChosenFile(toolkit, options);
}

} // namespace pv::engine
