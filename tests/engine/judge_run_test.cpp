#include "engine/judge_probe.h"
#include "engine/run_settings.h"
#include "engine_fixture.h"
#include "geoip/country_database.h"
#include "http/request_failure.h"
#include "judge/judge_server.h"
#include "proxylist/proxy_line.h"
#include "support/country_database_file.h"
#include "support/proxy_servers.h"
#include "support/temp_dir.h"

#include <thread>

namespace pv::engine {
namespace {

using judge::Anonymity;
using proxylist::RowOutcome;

// Our judge on a free loopback port, serving on a thread of its own.
class ServedJudge {
public:
    ServedJudge()
        : server_(judge::JudgeServerOptions{.listen = {"127.0.0.1", 0}}, nullptr) {
        std::string error;
        listening_ = server_.Server().Listen(error);
        serving_ = std::thread([this] { server_.Server().Serve(); });
    }
    ~ServedJudge() {
        server_.Server().Stop();
        serving_.join();
    }
    ServedJudge(const ServedJudge&) = delete;
    ServedJudge& operator=(const ServedJudge&) = delete;

    bool Listening() const { return listening_; }
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(server_.Server().Port()) + "/";
    }

private:
    judge::JudgeServer server_;
    bool listening_ = false;
    std::thread serving_;
};

// A proxy's exit address on loopback other than the user's own 127.0.0.1.
constexpr const char* kOtherExit = "127.0.0.3";

class JudgeRunTest : public EngineTest, public testing::WithParamInterface<CheckEngine> {
protected:
    JudgeRunTest() { engine_ = GetParam(); }
    static RunSettings Settings(const std::string& url) {
        return LoopbackRunSettings(url, "PROXY_VERIFIER_JUDGE");
    }
    proxylist::RowReveal RevealOfRow(int row) {
        return Row(row).reveal.value_or(proxylist::RowReveal{});
    }
};

struct ExpectedRow {
    int row;
    const char* name;
    RowOutcome outcome;
    std::string exit;
    Anonymity level;
    bool fromExitAddressOnly;
    std::string country;
};

// Real proxies, each revealing the user differently, through our own judge; a country
// database places the user's 127.0.0.1 in DE and the other exit address in JP.
TEST_P(JudgeRunTest, EachProxyGetsTheExitAddressLevelAndCountryItShows) {
    const std::string bind = std::string("Bind ") + kOtherExit + "\n";
    testing_support::Tinyproxy viaHeader(bind);
    testing_support::Tinyproxy clientHeader(bind + "XTinyproxy Yes\n");
    testing_support::Tinyproxy noHeaders(bind + "DisableViaHeader Yes\n");
    testing_support::Squid squid(std::string("tcp_outgoing_address ") + kOtherExit + "\n");
    testing_support::Microsocks socksOut({}, {}, false, kOtherExit);
    testing_support::Microsocks socksOwn;
    ServedJudge judge;
    ASSERT_TRUE(viaHeader.Started() && clientHeader.Started() && noHeaders.Started() &&
                squid.Started() && socksOut.Started() && socksOwn.Started() && judge.Listening());
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::WriteCountryDatabase(
        dir.File("countries.mmdb"), {{"127.0.0.0/24", "DE"}, {"127.0.0.3/32", "JP"}}));
    std::string error;
    app_->SetCountries(geoip::CountryDatabase::Open(dir.File("countries.mmdb"), error));
    ASSERT_TRUE(app_->Countries()) << error;

    const ExpectedRow expected[] = {
        {AddProxy(viaHeader.Address()), "tinyproxy", RowOutcome::kValid, kOtherExit,
         Anonymity::kAnonymous, false, "JP"},
        {AddProxy(clientHeader.Address()), "tinyproxy XTinyproxy", RowOutcome::kValid, kOtherExit,
         Anonymity::kTransparent, false, "JP"},
        {AddProxy(noHeaders.Address()), "tinyproxy without Via", RowOutcome::kValid, kOtherExit,
         Anonymity::kElite, false, "JP"},
        {AddProxy(squid.Address()), "squid", RowOutcome::kValid, kOtherExit,
         Anonymity::kTransparent, false, "JP"},
        {AddLine("socks5://" + socksOut.Address()), "microsocks", RowOutcome::kValid, kOtherExit,
         Anonymity::kElite, true, "JP"},
        {AddLine("socks5://" + socksOwn.Address()), "microsocks from 127.0.0.1", RowOutcome::kValid,
         "127.0.0.1", Anonymity::kTransparent, true, "DE"},
        // Nobody listens: no judge answer, the country of the proxy's host.
        {AddRow("127.0.0.1", "1"), "dead", RowOutcome::kTimeout, "", Anonymity::kNotKnown, false,
         "DE"},
    };
    RunWith(Settings(judge.Url()));

    const std::shared_ptr<const RunJudge> runJudge = app_->State().Judge();
    EXPECT_TRUE(runJudge->pageAnswered);
    EXPECT_TRUE(runJudge->judgePage);
    EXPECT_EQ(runJudge->ownAddresses, std::vector<std::string>{"127.0.0.1"});
    for (const ExpectedRow& row : expected) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Row(row.row).outcome, row.outcome);
        const proxylist::RowReveal reveal = RevealOfRow(row.row);
        EXPECT_EQ(reveal.exitAddress, row.exit);
        EXPECT_EQ(reveal.anonymity, row.level);
        EXPECT_EQ(reveal.fromExitAddressOnly, row.fromExitAddressOnly);
        EXPECT_EQ(reveal.country, row.country);
    }
    // The counts are those of the outcomes, whatever the levels.
    EXPECT_EQ(app_->State().validCount.load(), 6);
}

TEST_P(JudgeRunTest, AMinimumLevelCountsOnlyProxiesThatHideEnoughAsValid) {
    const std::string bind = std::string("Bind ") + kOtherExit + "\n";
    testing_support::Tinyproxy viaHeader(bind);
    testing_support::Tinyproxy clientHeader(bind + "XTinyproxy Yes\n");
    testing_support::Tinyproxy noHeaders(bind + "DisableViaHeader Yes\n");
    ServedJudge judge;
    ASSERT_TRUE(viaHeader.Started() && clientHeader.Started() && noHeaders.Started() &&
                judge.Listening());
    const int anonymous = AddProxy(viaHeader.Address());
    const int transparent = AddProxy(clientHeader.Address());
    const int elite = AddProxy(noHeaders.Address());
    RunSettings settings = Settings(judge.Url());
    settings.minAnonymity = Anonymity::kAnonymous;
    RunWith(settings);

    EXPECT_EQ(Row(anonymous).outcome, RowOutcome::kValid);
    EXPECT_EQ(Row(elite).outcome, RowOutcome::kValid);
    const proxylist::ProxyRow refused = Row(transparent);
    EXPECT_EQ(refused.outcome, RowOutcome::kInvalid);
    EXPECT_EQ(refused.failure.reason, http::FailReason::kHidesTooLittle);
    EXPECT_EQ(refused.delay, "*/*");
    EXPECT_EQ(refused.status, T.statusInvalid);
    // It keeps what the judge showed, which says why.
    EXPECT_EQ(RevealOfRow(transparent).anonymity, Anonymity::kTransparent);
    EXPECT_EQ(app_->State().validCount.load(), 2);
    EXPECT_EQ(app_->State().invalidCount.load(), 1);
}

// Pages that look like a judge's answer but are not one of this run's requests.
TEST_P(JudgeRunTest, APageThatDoesNotEchoTheTokenIsNoJudge) {
    LoopbackHttpServer fake([](const RecordedRequest&) {
        return Reply::Page("PROXY_VERIFIER_JUDGE = 1\nREMOTE_ADDR = 203.0.113.9\n"
                           "REQUEST_URI = /?pvtoken=0123456789abcdef\n");
    });
    testing_support::Tinyproxy proxy;
    ASSERT_TRUE(proxy.Started());
    const int row = AddProxy(proxy.Address());
    RunWith(Settings(fake.Url("/")));

    EXPECT_TRUE(app_->State().Judge()->pageAnswered);
    EXPECT_FALSE(app_->State().Judge()->judgePage);
    EXPECT_EQ(Row(row).outcome, RowOutcome::kValid);
    EXPECT_EQ(Row(row).reveal, std::nullopt);
    // Not a judge run: the checks fetch the page as given, without a token.
    for (const RecordedRequest& request : fake.Requests()) {
        if (!request.Values("Via").empty()) {
            EXPECT_EQ(request.requestLine.find("pvtoken"), std::string::npos)
                << request.requestLine;
        }
    }
}

// A judge that answers only through proxies: the run goes on without levels.
TEST_P(JudgeRunTest, AJudgeUnreachableDirectlyLeavesLevelsOutAndTheChecksAsBefore) {
    LoopbackHttpServer throughProxiesOnly([](const RecordedRequest& request) {
        if (request.Values("Via").empty()) {
            return Reply::Reset();
        }
        return Reply::Page("PROXY_VERIFIER_JUDGE = 1\nREMOTE_ADDR = 127.0.0.1\n");
    });
    testing_support::Tinyproxy proxy;
    ASSERT_TRUE(proxy.Started());
    const int row = AddProxy(proxy.Address());
    RunWith(Settings(throughProxiesOnly.Url("/")));

    EXPECT_FALSE(app_->State().Judge()->pageAnswered);
    EXPECT_EQ(Row(row).outcome, RowOutcome::kValid);
    // The row says why it has no level.
    proxylist::RowReveal unknown;
    unknown.ownAddressUnknown = true;
    EXPECT_EQ(Row(row).reveal, unknown);
    EXPECT_NE(proxylist::RevealLines(unknown).find("the page did not answer the run's direct"),
              std::string::npos);
}

struct TokenCase {
    const char* url;
    const char* tokened;
};

INSTANTIATE_TEST_SUITE_P(Engines, JudgeRunTest, testing::ValuesIn(kBothEngines),
                         [](const auto& info) { return EngineName(info.param); });

class JudgeTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(JudgeTokenTest, GoesIntoTheQueryBeforeAnyFragment) {
    EXPECT_EQ(WithJudgeToken(GetParam().url, "t0"), GetParam().tokened);
}

INSTANTIATE_TEST_SUITE_P(Urls, JudgeTokenTest,
                         ::testing::Values(TokenCase{"http://j/", "http://j/?pvtoken=t0"},
                                           TokenCase{"http://j/a.php?x=1",
                                                     "http://j/a.php?x=1&pvtoken=t0"},
                                           TokenCase{"http://j/#top", "http://j/?pvtoken=t0#top"},
                                           TokenCase{"j:8080", "j:8080?pvtoken=t0"}));

TEST(JudgeTokenTest, IsFreshEachTime) {
    const std::string first = NewJudgeToken();
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(NewJudgeToken(), first);
}

} // namespace
} // namespace pv::engine
