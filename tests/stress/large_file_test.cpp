// Imports of files far beyond what a proxy list usually is: ten million lines, bytes that are
// no text at all, and one line of 100 MB. Each must end with exactly the rows its lines give.
#include "engine/import_export.h"
#include "proxylist/proxy_line.h"
#include "proxylist/proxy_table.h"
#include "shell/headless/headless_toolkit.h"
#include "support/temp_dir.h"
#include "text/program_texts.h"

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv::proxylist {
namespace {

using testing_support::TempDir;
using testing_support::WriteBytes;

struct Address {
    std::string host;
    std::string port;
    bool operator==(const Address&) const = default;
};

// The proxies in `bytes`, read one byte at a time by the file rules: the text ends at a NUL
// or Ctrl-Z, a line at a line feed that is no character's second byte, and one carriage
// return of its own before the line feed is dropped.
std::vector<Address> ProxiesByTheRules(const std::string& bytes) {
    std::vector<Address> proxies;
    std::string line;
    bool lastWasCr = false;
    auto endLine = [&] {
        if (const auto address = ParseProxyLine(line)) {
            proxies.push_back({std::string(address->host), std::string(address->port)});
        }
        line.clear();
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        if (byte == '\0' || byte == '\x1A') {
            break;
        }
        if (byte == '\n') {
            if (lastWasCr) {
                line.pop_back();
            }
            endLine();
            lastWasCr = false;
            continue;
        }
        line += byte;
        lastWasCr = byte == '\r';
        if (static_cast<unsigned char>(byte) >= 0x80 && i + 1 < bytes.size() &&
            bytes[i + 1] != '\0') {
            line += bytes[++i];
        }
    }
    endLine();
    return proxies;
}

class LargeFileTest : public testing::Test {
protected:
    LargeFileTest() {
        toolkit_.SetFileDialogResponder(
            [this](const auto&) -> std::optional<std::string> { return path_; });
    }

    void Import(const std::string& bytes) {
        WriteBytes(path_, bytes);
        toolkit_.RunOnUiThread([this] { engine::ImportProxyList(toolkit_); });
    }
    void ExpectRows(const std::vector<Address>& expected) {
        ProxyTable& table = toolkit_.ProxyList();
        ASSERT_EQ(table.RowCount(), static_cast<int>(expected.size()));
        for (int i = 0; i < table.RowCount(); ++i) {
            const auto row = table.ReadRow(i);
            ASSERT_EQ((Address{row->host, row->port}), expected[static_cast<std::size_t>(i)])
                << "row " << i;
        }
        EXPECT_EQ(toolkit_.PaneText(0), text::Texts().paneTotal + std::to_string(expected.size()));
    }

    TempDir dir_;
    std::string path_ = dir_.File("list.txt");
    shell::HeadlessToolkit toolkit_;
};

TEST_F(LargeFileTest, TenMillionLinesBecomeTenMillionNumberedRows) {
    constexpr int kLines = 10'000'000;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(kLines) * 18);
    char line[32];
    for (int i = 0; i < kLines; ++i) {
        const int length = std::snprintf(line, sizeof line, "10.%d.%d.%d:%d\r\n", i >> 16 & 255,
                                         i >> 8 & 255, i & 255, 1024 + i % 60000);
        bytes.append(line, static_cast<std::size_t>(length));
    }
    Import(bytes);
    bytes = {};

    ProxyTable& table = toolkit_.ProxyList();
    ASSERT_EQ(table.RowCount(), kLines);
    EXPECT_EQ(toolkit_.PaneText(0), text::Texts().paneTotal + std::to_string(kLines));
    for (const int i : {0, 65'537, kLines / 2 + 3, kLines - 1}) {
        const auto row = table.ReadRow(i);
        ASSERT_TRUE(row.has_value()) << i;
        std::snprintf(line, sizeof line, "10.%d.%d.%d", i >> 16 & 255, i >> 8 & 255, i & 255);
        EXPECT_EQ(row->host, line);
        EXPECT_EQ(row->port, std::to_string(1024 + i % 60000));
        EXPECT_EQ(row->number, std::to_string(i + 1));
    }
}

TEST_F(LargeFileTest, RandomBytesGiveTheRowsTheirLinesHold) {
    std::mt19937 random(20261211);
    std::string bytes(1 << 20, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    Import(bytes);
    ExpectRows(ProxiesByTheRules(bytes));
}

TEST_F(LargeFileTest, RandomTextWithoutAnEndGivesTheRowsTheirLinesHold) {
    // Bytes from a small alphabet rich in line ends, colons, blanks and lead bytes, but
    // without the NUL and Ctrl-Z that end a text: eight megabytes of lines to read.
    const std::string alphabet = "0123456789.:: \r\n\n\xA1\xB0\x81\xFE"
                                 "abc";
    std::mt19937 random(42);
    std::string bytes(8 << 20, ' ');
    for (char& byte : bytes) {
        byte = alphabet[random() % alphabet.size()];
    }
    Import(bytes);
    const std::vector<Address> expected = ProxiesByTheRules(bytes);
    ASSERT_GT(expected.size(), 10'000u);
    ExpectRows(expected);
}

// A line past 64 KiB is no proxy: it is read past, without being kept, and the import says
// how many were skipped; the lines around it count as ever.
TEST_F(LargeFileTest, LinesOf100MegabytesAreSkippedSaidAndTheNextLineStillCounts) {
    std::string bytes(100 << 20, 'x');
    bytes += "\r\n1.2.3.4:8080\r\n";
    bytes += std::string(100 << 20, 'y').insert(50 << 20, ":");
    Import(bytes);
    ProxyTable& table = toolkit_.ProxyList();
    ASSERT_EQ(table.RowCount(), 1);
    EXPECT_EQ(table.ReadRow(0)->host, "1.2.3.4");
    const auto messages = toolkit_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "2 lines were longer than 64 KiB and skipped");
}

} // namespace
} // namespace pv::proxylist
