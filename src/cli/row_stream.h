#pragma once

#include "cli/ended_rows.h"
#include "proxylist/proxy_protocol.h"
#include "proxylist/proxy_table.h"

#include <chrono>
#include <ostream>
#include <vector>

namespace pv::cli {

enum class StreamForm {
    kJsonLines,  // every row as a JSON object
    kValidLines, // the valid rows as "proxy----delay", the export's valid-only form
    kAllLines,   // every row as "proxy----delay----status", the export's form of all rows
};

// How text lines are written: as on a terminal (UTF-8, LF), or as an export file in code
// page 936 or UTF-8 (CR LF). JSON lines are always UTF-8 ended by LF.
enum class TextLines { kTerminal, kCp936File, kUtf8File };

// Writes rows to a stream as their checks end, a line each, flushed at once, so that a
// pipeline sees results during the run. Rows come in the order their checks end, or, when
// `ordered`, in the list's order, each held back until every row before it has been written.
//
// It is the table's view: it takes the table's changes, and so must be the only one.
class RowStream {
public:
    RowStream(proxylist::ProxyTable& table, std::ostream& out, StreamForm form, bool ordered,
              proxylist::ProxyProtocol bareLines, TextLines lines = TextLines::kTerminal);
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    // Waits until some row changes, or at most `limit`.
    void WaitForChanges(std::chrono::milliseconds limit) { ended_.WaitForChanges(limit); }
    // Writes the rows whose checks have ended since the last call.
    void WriteEnded();
    // Writes every row not written yet, ended or not, in the list's order: the run is over.
    void WriteRest();

private:
    void Take(int row, const proxylist::ProxyRow& read);
    void Write(const proxylist::ProxyRow& row);
    void WriteReadyInOrder();

    proxylist::ProxyTable& table_;
    std::ostream& out_;
    StreamForm form_;
    bool ordered_;
    proxylist::ProxyProtocol bareLines_;
    TextLines lines_;
    EndedRows ended_;
    std::vector<bool> written_;
    // With `ordered`: rows found ended and held back, and the first row not written yet.
    std::vector<bool> heldBack_;
    int nextInOrder_ = 0;
};

} // namespace pv::cli
