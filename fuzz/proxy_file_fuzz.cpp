// Any file imported as a proxy list: the reader's lines and the rows the import appends must
// agree, and nothing may fail however the bytes look.
#include "engine/import_export.h"
#include "fuzz_support.h"
#include "proxylist/proxy_line.h"
#include "proxylist/proxy_table.h"
#include "shell/headless/headless_toolkit.h"
#include "support/temp_dir.h"
#include "text/line_file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace pv;

// One proxy as the line parser reads it from a single line of the file; an imported row must match
// it field by field.
struct ExpectedRow {
    std::string host;
    std::string port;
    proxylist::ProxyProtocol protocol;
    std::optional<proxylist::ProxyLogin> login;
};

// Reads the file the way an import would see it, keeping only the lines ParseProxyLine accepts, in
// file order.
std::vector<ExpectedRow> ReadExpectedRows(const std::string& path, std::size_t fileSize) {
    std::vector<ExpectedRow> rows;
    auto reader = text::LineReader::OpenForReading(path);
    PV_FUZZ_CHECK(reader.has_value());
    std::size_t bytesRead = 0;
    while (!reader->AtEnd()) {
        const std::string line = reader->ReadLine();
        bytesRead += line.size();
        // The line lengths added so far may never pass the file's size, so the reader cannot give
        // back more text than the file holds.
        PV_FUZZ_CHECK(bytesRead <= fileSize);
        if (const auto address = proxylist::ParseProxyLine(line)) {
            rows.push_back({std::string(address->host), std::string(address->port),
                            address->protocol, address->login});
        }
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const testing_support::TempDir dir;
    const std::string path = dir.File("list.txt");
    testing_support::WriteBytes(path, std::string(reinterpret_cast<const char*>(data), size));
    const std::vector<ExpectedRow> expected = ReadExpectedRows(path, size);

    shell::HeadlessToolkit toolkit;
    // Whatever the dialog asks, it answers with the fuzzed file, so the import opens exactly that
    // file.
    toolkit.SetFileDialogResponder(
        [&](const shell::HeadlessToolkit::FileDialogRequest&) -> std::optional<std::string> {
            return path;
        });
    toolkit.RunOnUiThread([&] { engine::ImportProxyList(toolkit); });

    proxylist::ProxyTable& table = toolkit.ProxyList();
    // One row for each parsed line: a file of two readable lines and one blank line must leave two
    // rows.
    PV_FUZZ_CHECK(table.RowCount() == static_cast<int>(expected.size()));
    for (int i = 0; i < table.RowCount(); ++i) {
        const auto row = table.ReadRow(i);
        PV_FUZZ_CHECK(row.has_value());
        // Row numbers count from 1 in table order, so row 0 must show "1".
        PV_FUZZ_CHECK(row->number == std::to_string(i + 1));
        PV_FUZZ_CHECK(row->host == expected[i].host && row->port == expected[i].port);
        PV_FUZZ_CHECK(row->protocol == expected[i].protocol && row->login == expected[i].login);
    }
    return 0;
}
