// A keeper's country database is opened for its first cycle and again only when its file
// changes, not once a cycle.
#include "cli/cli_session.h"
#include "support/country_database_file.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

TEST(KeptCountriesTest, OpensTheDatabaseOnceAndAgainWhenItsFileChanges) {
    testing_support::TempDir dir;
    const std::string path = dir.File("countries.mmdb");
    ASSERT_TRUE(testing_support::WriteCountryDatabase(path, {{"127.0.0.0/24", "DE"}}));
    CliOptions options;
    options.geoipPath = path;
    std::ostringstream err;
    KeptCountries countries;
    const auto cycle = [&] {
        CliSession session(err, true);
        EXPECT_EQ(countries.HandTo(session.App(), options, err), 0);
        return session.App().Countries() != nullptr
                   ? session.App().Countries()->CountryOf("127.0.0.1")
                   : std::string("none");
    };
    EXPECT_EQ(cycle(), "DE");
    EXPECT_EQ(cycle(), "DE");
    EXPECT_EQ(countries.Opened(), 1);
    // geoipupdate puts a new file in its place.
    ASSERT_TRUE(
        testing_support::WriteCountryDatabase(dir.File("new.mmdb"), {{"127.0.0.0/24", "JP"}}));
    std::filesystem::rename(dir.File("new.mmdb"), path);
    EXPECT_EQ(cycle(), "JP");
    EXPECT_EQ(cycle(), "JP");
    EXPECT_EQ(countries.Opened(), 2);
    EXPECT_EQ(err.str(), "");
}

} // namespace
} // namespace pv::cli
