// Lists as sources write them, each read into the lines of a list file.
#include "proxylist/source_formats.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace pv::proxylist {
namespace {

struct SourceCase {
    const char* name;
    std::string body;
    std::optional<SourceFormat> asked; // nothing: told by the content
    SourceFormat read;
    std::string lines;
};

class SourceFormatsTest : public testing::TestWithParam<SourceCase> {};

TEST_P(SourceFormatsTest, ReadsEveryProxyOnceInTheOrderItStands) {
    const SourceList list = ReadSourceList(GetParam().body, GetParam().asked);
    EXPECT_EQ(list.format, GetParam().read);
    EXPECT_EQ(list.lines, GetParam().lines);
}

const std::string kLines = "1.2.3.4:80\r\nsocks5://u:p@5.6.7.8:1080\n# a comment\n[::1]:3128\n";
const std::string kTable =
    "<html><body><table><tr><th>IP</th><th>Port</th><th>Type</th><th>Country</th></tr>"
    "<tr><td>1.2.3.4</td><td>8080</td><td>HTTPS</td><td>DE</td></tr>\n"
    "<TR><TD><span class=\"ip\">5.6.7.8</span></TD><TD>&nbsp;1080 </TD><TD>Socks5</TD></TR>"
    "<tr><td>9.9.9.9</td><td>port?</td></tr>"
    "<tr><td>[2001:db8::5]</td><td>443</td><td>elite</td></tr></table></body></html>";

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceFormatsTest,
    testing::Values(
        SourceCase{"LinesStayAsTheyCame", kLines, {}, SourceFormat::kLines, kLines},
        SourceCase{"LinesWithABomStayAsTheyCame",
                   "\xEF\xBB\xBF" + kLines,
                   {},
                   SourceFormat::kLines,
                   "\xEF\xBB\xBF" + kLines},
        SourceCase{"JsonStrings",
                   R"(["1.2.3.4:80", " socks5://u:p@5.6.7.8:1080 ", "1.2.3.4:80", 7])",
                   {},
                   SourceFormat::kJson,
                   "1.2.3.4:80\nsocks5://u:p@5.6.7.8:1080\n"},
        SourceCase{"JsonObjectsOneLevelDown",
                   R"({"count": 4, "data": [
                        {"ip": "1.2.3.4", "port": 8080, "protocols": ["socks4", "socks5"]},
                        {"host": "2001:db8::1", "port": "3128", "type": "HTTPS"},
                        {"addr": "9.9.9.9", "port": "x"},
                        {"address": "7.7.7.7:3128"},
                        {"ip": "6.6.6.6", "port": 70000}]})",
                   {},
                   SourceFormat::kJson,
                   "socks4://1.2.3.4:8080\nhttps://[2001:db8::1]:3128\n7.7.7.7:3128\n"},
        SourceCase{"JsonLoginsEscapedForAUrl",
                   R"({"proxies": [{"ip": "1.2.3.4", "port": 80, "username": "u@x",
                                    "password": "p:w/1"}]})",
                   {},
                   SourceFormat::kJson,
                   "u%40x:p%3Aw%2F1@1.2.3.4:80\n"},
        SourceCase{"JsonWithoutAList", R"({"status": "ok"})", {}, SourceFormat::kHtml, ""},
        SourceCase{"CsvByItsHeader",
                   "ip,port,protocol\r\n1.2.3.4,80,http\r\n\"5.6.7.8\",\"1080\",SOCKS5\r\n"
                   "bad,row\r\n\r\n",
                   {},
                   SourceFormat::kCsv,
                   "http://1.2.3.4:80\nsocks5://5.6.7.8:1080\n"},
        SourceCase{"CsvColumnsInAnyOrder",
                   "Country,Port,Host,Anonymity,Username,Password\nDE,3128,10.0.0.1,elite,,\n"
                   "FR,8080,10.0.0.2,anonymous,ann,\"s,cret\"\n",
                   {},
                   SourceFormat::kCsv,
                   "10.0.0.1:3128\nann:s%2Ccret@10.0.0.2:8080\n"},
        SourceCase{"HtmlTableRowsWithTheirProtocol",
                   kTable,
                   {},
                   SourceFormat::kHtml,
                   "https://1.2.3.4:8080\nsocks5://5.6.7.8:1080\n[2001:db8::5]:443\n"},
        SourceCase{"AddressesInText",
                   "Fresh today: 1.2.3.4:80, [2001:db8::2]:8080; not 10.1.1.1:99999, 999.1.1.1:80,"
                   " 1.2.3.4.5:80 or 1.2.3.4:5.6; again v1.2.3.4:80 and 10.0.0.9:3128.",
                   {},
                   SourceFormat::kHtml,
                   "1.2.3.4:80\n[2001:db8::2]:8080\n10.0.0.9:3128\n"},
        SourceCase{"TextWhoseColonsAreNoProxies",
                   "Updated: 12:00\nNext: 12:30\nsee 1.2.3.4:80\n",
                   {},
                   SourceFormat::kHtml,
                   "1.2.3.4:80\n"},
        SourceCase{"BinaryJunk",
                   std::string("\x00\x01\xFF\xFE:\x80\x7F\n\x00", 9),
                   {},
                   SourceFormat::kHtml,
                   ""},
        SourceCase{"AFormatAskedForIsTaken", "1.2.3.4:80\n", SourceFormat::kHtml,
                   SourceFormat::kHtml, "1.2.3.4:80\n"},
        SourceCase{"JsonAskedForThatIsNot", "1.2.3.4:80\n", SourceFormat::kJson,
                   SourceFormat::kJson, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourceFormatNamedTest, TakesTheFourNamesInAnyLetterCase) {
    EXPECT_EQ(SourceFormatNamed("lines"), SourceFormat::kLines);
    EXPECT_EQ(SourceFormatNamed("JSON"), SourceFormat::kJson);
    EXPECT_EQ(SourceFormatNamed("Csv"), SourceFormat::kCsv);
    EXPECT_EQ(SourceFormatNamed("html"), SourceFormat::kHtml);
    EXPECT_EQ(SourceFormatNamed("xml"), std::nullopt);
}

} // namespace
} // namespace pv::proxylist
