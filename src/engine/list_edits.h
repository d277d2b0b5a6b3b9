#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pv::toolkit {
class Toolkit;
}

namespace pv::engine {

class Application;

// What bringing proxies into the list did.
struct ListAddition {
    std::int64_t added = 0;           // rows appended
    std::int64_t duplicates = 0;      // proxies skipped because the list had them already
    std::int64_t unusable = 0;        // lines, not blank, that hold no proxy (too long included)
    std::vector<std::string> notices; // what else the user must be told (a text cut short)
    std::vector<std::string> unreadableFiles;
};

// For people: "Rows added: 12. Duplicates skipped: 3. Unusable lines: 1.", with the notices and
// the files that could not be read on lines of their own. Code page 936.
std::string AdditionSummary(const ListAddition& addition);

// Appends a row for every proxy of `text` (code page 936), by the list file's rules and
// notations, skipping proxies the list has when `skipDuplicates`; serves the window's
// messages after each row, and sets pane 0 to the row count. UI thread.
ListAddition AddProxyText(toolkit::Toolkit& toolkit, const std::string& text, bool skipDuplicates);
// The same for files, one after another; a file that cannot be read is named.
ListAddition AddProxyFiles(toolkit::Toolkit& toolkit, const std::vector<std::string>& paths,
                           bool skipDuplicates);

// The user's edits of the list, refused while a run goes on, since checks address their rows
// by index (and while an export reads the list). Each sets pane 0 to the new row count and
// tells the user what it did; UI thread.
//
// Removes the given rows. Returns how many went.
int RemoveListRows(Application& app, const std::vector<int>& rows);
// Removes every row that repeats an earlier one (same protocol, host, port and login).
int RemoveDuplicateListRows(Application& app);

// The rows as the export writes all rows ("proxy----delay----status"), one line each ended by
// CR LF, in the order given; for the clipboard.
std::string RowsAsText(toolkit::Toolkit& toolkit, const std::vector<int>& rows);

} // namespace pv::engine
