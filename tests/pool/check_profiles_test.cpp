// A profiles file as the keeper and the gateway read it: every field, and each mistake told
// with its line.
#include "pool/check_profiles.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace pv::pool {
namespace {

TEST(CheckProfilesTest, ReadsEveryFieldAndLeavesTheRestAtTheirDefaults) {
    std::string error;
    const auto profiles = ReadCheckProfiles(R"([
  {"name": "shop", "url": "https://shop.example/item/1", "feature": "Add to cart",
   "status": [200, "300-302"], "must_not": ["captcha", "Access denied"],
   "max_delay_ms": 8000, "every": "30m", "method": "HEAD", "utf8": false,
   "headers": {"Accept-Language": "de", "X-Token": "a b"}},
  {"name": "my-api_2", "url": "http://127.0.0.1:9/"}
])",
                                            error);
    ASSERT_TRUE(profiles) << error;
    ASSERT_EQ(profiles->size(), 2U);
    const CheckProfile& shop = (*profiles)[0];
    EXPECT_EQ(shop.name, "shop");
    EXPECT_EQ(shop.url, "https://shop.example/item/1");
    EXPECT_EQ(shop.feature, "Add to cart");
    EXPECT_FALSE(shop.utf8);
    EXPECT_EQ(shop.statuses, (std::vector<CheckProfile::StatusRange>{{200, 200}, {300, 302}}));
    EXPECT_TRUE(shop.AcceptsStatus(301));
    EXPECT_FALSE(shop.AcceptsStatus(204));
    EXPECT_EQ(shop.mustNot, (std::vector<std::string>{"captcha", "Access denied"}));
    EXPECT_EQ(shop.maxDelayMs, 8000);
    EXPECT_EQ(shop.everyMs, 30 * 60 * 1000);
    EXPECT_EQ(shop.method, "HEAD");
    EXPECT_EQ(shop.headers.size(), 2U);

    const CheckProfile& plain = (*profiles)[1];
    EXPECT_EQ(plain.method, "GET");
    EXPECT_TRUE(plain.utf8);
    EXPECT_TRUE(plain.feature.empty());
    EXPECT_TRUE(plain.AcceptsStatus(204)) << "any 2xx by default";
    EXPECT_FALSE(plain.AcceptsStatus(403));
    EXPECT_FALSE(plain.everyMs) << "the keeper's interval";
}

TEST(ProfileFailureTest, TellsWhatOfAnAnswerFailsAProfile) {
    CheckProfile shop;
    shop.name = "shop";
    shop.url = "http://127.0.0.1/";
    shop.feature = "加入购物车";
    shop.statuses = {{200, 200}};
    shop.mustNot = {"captcha"};
    shop.maxDelayMs = 8000;
    const std::string page = "<html>加入购物车</html>";
    struct Case {
        int status;
        std::string body;
        std::int64_t delayMs;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {200, page, 100, ""},
        {403, page, 100, "answered 403"},
        {200, "<html>sold out</html>", 100, "its page lacks \"加入购物车\""},
        {200, page + "<p>captcha</p>", 100, "its page holds \"captcha\""},
        {200, page, 8001, "took 8001 ms, more than 8000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProfileFailure(shop, c.status, c.body, c.delayMs), c.expected) << c.body;
    }
    // Without decoding, the page's UTF-8 bytes are searched as code page 936 text: the
    // feature, taken into that code page, is not among them.
    shop.utf8 = false;
    EXPECT_EQ(ProfileFailure(shop, 200, page, 100), "its page lacks \"加入购物车\"");
}

struct MistakeCase {
    const char* name;
    const char* text;
    const char* expected; // the start of the message
};

void PrintTo(const MistakeCase& test, std::ostream* out) {
    *out << test.name;
}

const MistakeCase kMistakes[] = {
    {"not JSON", "[\n{\"name\": \"a\",\n \"url\": }\n]", "line 3: not JSON"},
    {"not a list", "{\"name\": \"a\"}", "line 1: a list of profiles"},
    {"not an object", "[\n  {\"name\": \"a\", \"url\": \"http://x/\"},\n  7\n]",
     "line 3: a profile is an object"},
    {"an unknown field",
     "[\n  {\"name\": \"a\",\n   \"url\": \"http://x/\",\n   \"colour\": \"red\"}\n]",
     "line 4: unknown field 'colour'"},
    {"a duplicate name",
     "[\n  {\"name\": \"a\", \"url\": \"http://x/\"},\n  {\"name\": \"a\", \"url\": "
     "\"http://y/\"}\n]",
     "line 3: a second profile named 'a'"},
    {"an upper-case name", "[{\"name\": \"Shop\", \"url\": \"http://x/\"}]",
     "line 1: name 'Shop': 1 to 32"},
    {"a name too long",
     "[{\"name\": \"abcdefghijklmnopqrstuvwxyz0123456\", \"url\": \"http://x/\"}]",
     "line 1: name 'abcdefghijklmnopqrstuvwxyz0123456'"},
    {"no url", "[\n\n  {\"name\": \"a\"}]", "line 3: a profile needs a name and a url"},
    {"a url of another scheme", "[{\"name\": \"a\", \"url\": \"ftp://x/\"}]",
     "line 1: url: an http:// or https:// URL"},
    {"a status out of range", "[{\"name\": \"a\", \"url\": \"http://x/\", \"status\": [200, 700]}]",
     "line 1: status: 700 is no code"},
    {"a backwards range", "[{\"name\": \"a\", \"url\": \"http://x/\", \"status\": [\"299-200\"]}]",
     "line 1: status: \"299-200\""},
    {"every too often", "[{\"name\": \"a\", \"url\": \"http://x/\", \"every\": \"5s\"}]",
     "line 1: every: 10s to 24h"},
    {"every with no unit known", "[{\"name\": \"a\", \"url\": \"http://x/\", \"every\": \"5d\"}]",
     "line 1: every: 10s to 24h"},
    {"a method not taken", "[{\"name\": \"a\", \"url\": \"http://x/\", \"method\": \"get\"}]",
     "line 1: method: GET, HEAD or POST"},
    {"a header that splits lines",
     "[{\"name\": \"a\", \"url\": \"http://x/\", \"headers\": {\"X\": \"a\\r\\nB: c\"}}]",
     "line 1: headers: 'X'"},
    {"must_not of no text", "[{\"name\": \"a\", \"url\": \"http://x/\", \"must_not\": [\"\"]}]",
     "line 1: must_not: a list of texts"},
};

class CheckProfileMistakesTest : public testing::TestWithParam<MistakeCase> {};

TEST_P(CheckProfileMistakesTest, AreToldWithTheirLine) {
    std::string error;
    EXPECT_FALSE(ReadCheckProfiles(GetParam().text, error));
    EXPECT_TRUE(error.starts_with(GetParam().expected)) << error;
}

INSTANTIATE_TEST_SUITE_P(Files, CheckProfileMistakesTest, testing::ValuesIn(kMistakes));

TEST(CheckProfilesTest, AFileThatCannotBeReadIsNamed) {
    const testing_support::TempDir dir;
    std::string error;
    EXPECT_FALSE(LoadCheckProfiles(dir.File("none.json"), error));
    EXPECT_EQ(error, "cannot read " + dir.File("none.json") + ": No such file or directory");
    testing_support::WriteBytes(dir.File("bad.json"), "[{\"name\": \"a\"}]");
    EXPECT_FALSE(LoadCheckProfiles(dir.File("bad.json"), error));
    EXPECT_EQ(error, dir.File("bad.json") + ": line 1: a profile needs a name and a url");
}

} // namespace
} // namespace pv::pool
