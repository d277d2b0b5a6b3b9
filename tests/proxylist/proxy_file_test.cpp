#include "proxylist/proxy_file.h"
#include "proxylist/proxy_table.h"
#include "support/temp_dir.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pv::proxylist {
namespace {

std::vector<std::string> Hosts(const ProxyTable& table) {
    std::vector<std::string> hosts;
    for (int i = 0; i < table.RowCount(); ++i) {
        hosts.push_back(table.ReadRow(i)->host);
    }
    return hosts;
}

// Parts of a list split it by its usable lines: together they are the whole list, each line
// in exactly one, each part in the list's order; unusable lines count as nothing.
TEST(ProxyFileTest, ShardsSplitTheUsableLinesWithoutOverlap) {
    const testing_support::TempDir dir;
    const std::string path = dir.File("list.txt");
    std::string lines;
    std::vector<std::string> all;
    for (int i = 0; i < 10; ++i) {
        const std::string host = "10.0.0." + std::to_string(i);
        lines += host + ":80\r\n";
        if (i % 3 == 0) {
            lines += "not a proxy\r\n\r\n";
        }
        all.push_back(host);
    }
    testing_support::WriteBytes(path, lines);

    ProxyTable whole;
    ASSERT_TRUE(AppendProxyFile(path, whole));
    EXPECT_EQ(Hosts(whole), all);

    const std::vector<std::vector<std::string>> expected{
        {"10.0.0.0", "10.0.0.3", "10.0.0.6", "10.0.0.9"},
        {"10.0.0.1", "10.0.0.4", "10.0.0.7"},
        {"10.0.0.2", "10.0.0.5", "10.0.0.8"}};
    for (int index = 0; index < 3; ++index) {
        ProxyTable part;
        ASSERT_TRUE(AppendProxyFile(path, part, {}, ListShard{index, 3}));
        EXPECT_EQ(Hosts(part), expected[static_cast<std::size_t>(index)]) << index;
    }
}

} // namespace
} // namespace pv::proxylist
