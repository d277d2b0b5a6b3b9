/*
 * Checks the country lookup against small database files written into a temporary directory. Open
 * must return a database or leave an error that names the file. CountryOf answers by the narrowest
 * matching network, for IPv4 and IPv6, and gives an empty string for an unknown or unreadable
 * address. FindCountryDatabase picks a file across several directories by the preference of its
 * name.
 */
#include "geoip/country_database.h"
#include "support/country_database_file.h"
#include "support/temp_dir.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace pv::geoip {
namespace {

using testing_support::TempDir;

TEST(CountryDatabaseTest, GivesTheCountryOfEachAddressItKnows) {
    TempDir dir;
    const std::string path = dir.File("countries.mmdb");
    ASSERT_TRUE(testing_support::WriteCountryDatabase(
        path, {{"127.0.0.0/24", "DE"}, {"127.0.0.3/32", "JP"}, {"2001:db8::/32", "FR"}}));
    std::string error;
    const std::unique_ptr<CountryDatabase> database = CountryDatabase::Open(path, error);
    ASSERT_TRUE(database) << error;
    EXPECT_EQ(database->CountryOf("127.0.0.1"), "DE");
    EXPECT_EQ(database->CountryOf("127.0.0.3"), "JP");
    EXPECT_EQ(database->CountryOf("2001:db8::1"), "FR");
    EXPECT_EQ(database->CountryOf("127.0.1.1"), "");
    EXPECT_EQ(database->CountryOf("not an address"), "");
    EXPECT_EQ(database->CountryOf(""), "");
}

TEST(CountryDatabaseTest, RefusesAFileThatIsNoDatabase) {
    TempDir dir;
    testing_support::WriteBytes(dir.File("fake.mmdb"), "not a database at all");
    std::string error;
    EXPECT_FALSE(CountryDatabase::Open(dir.File("fake.mmdb"), error));
    EXPECT_NE(error.find("fake.mmdb"), std::string::npos) << error;
    // A missing file fails too, not just a malformed one.
    EXPECT_FALSE(CountryDatabase::Open(dir.File("missing.mmdb"), error));
}

TEST(CountryDatabaseTest, FindsTheFirstDatabaseByPreferredName) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("share"));
    std::filesystem::create_directories(dir.File("lib"));
    // Directories without any database give nullopt.
    EXPECT_EQ(FindCountryDatabase({dir.File("share"), dir.File("lib")}), std::nullopt);
    testing_support::WriteBytes(dir.File("share/dbip-country-lite.mmdb"), "x");
    testing_support::WriteBytes(dir.File("lib/GeoLite2-City.mmdb"), "x");
    // The file in lib is chosen although share is listed first, so the file's name outranks the
    // order of the directories.
    EXPECT_EQ(FindCountryDatabase({dir.File("share"), dir.File("lib")}),
              dir.File("lib/GeoLite2-City.mmdb"));
}

} // namespace
} // namespace pv::geoip
