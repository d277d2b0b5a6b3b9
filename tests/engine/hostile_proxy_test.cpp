#include "engine_fixture.h"
#include "support/process_status.h"

#include <chrono>
#include <ostream>

namespace pv::engine {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr long kBodyCapKib = 8 * 1024;

// Sanitizers keep shadow memory in proportion to what the program touches, so resident sizes
// say nothing about the program's own use under them.
// Their instrumentation also makes the work on an 8 MiB body (decoding and searching it)
// several times slower; the time the run around the check may take grows with it.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;
constexpr auto kRunAroundTheCheck = std::chrono::milliseconds(3000);
#else
constexpr bool kMeasuresMemory = true;
constexpr auto kRunAroundTheCheck = std::chrono::milliseconds(500);
#endif

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";

std::string ManyHeaderLines(int count) {
    std::string head = kHead;
    for (int i = 0; i < count; ++i) {
        head += "X-Filler: " + std::to_string(i) + "\r\n";
    }
    return head + "Content-Length: " + std::to_string(kFeaturePageUtf8.size()) + "\r\n\r\n" +
           kFeaturePageUtf8;
}

// A proxy that misbehaves, and the image its row must end with; kNoImage: any outcome of a
// check (valid, slow valid or invalid) will do, as long as it is one.
struct HostileCase {
    const char* name;
    Reply (*reply)();
    int image;
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class HostileProxyTest : public EngineTest,
                         public testing::WithParamInterface<std::tuple<HostileCase, CheckEngine>> {
protected:
    HostileProxyTest() { engine_ = std::get<1>(GetParam()); }
    static const HostileCase& Hostile() { return std::get<0>(GetParam()); }
};

// Each check ends within its bound: the verify time-out in whole seconds plus one second.
TEST_P(HostileProxyTest, TheCheckEndsInTimeWithinMemoryWithAnOutcomeCounted) {
    LoopbackHttpServer proxy([](const RecordedRequest&) { return Hostile().reply(); });
    AddProxy(proxy);
    Type(toolkit::kUrlEdit, "http://example.test/");
    Type(toolkit::kThreadsEdit, "1");
    Type(toolkit::kConnectTimeoutEdit, "1000");
    Type(toolkit::kVerifyTimeoutEdit, "1500");
    constexpr auto kBound = std::chrono::seconds(2 + 1);
    // VmHWM then tells this run's peak.
    testing_support::ResetPeakResidentSize();
    const long rssBeforeKib = testing_support::StatusKib("VmRSS:");

    const auto start = Clock::now();
    RunFromWindow();
    const auto took = Clock::now() - start;

    EXPECT_LT(took, kBound + kRunAroundTheCheck)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // The body is read up to its cap of 8 MiB. The check holds it, copies of it and its
    // decoded text at once (about 3.5 times the cap at the peak), but nothing that grows
    // with what the proxy sends beyond the cap.
    const long grewKib = testing_support::StatusKib("VmHWM:") - rssBeforeKib;
    if (kMeasuresMemory) {
        EXPECT_LT(grewKib, kBodyCapKib * 4) << grewKib << " KiB";
    }
    const proxylist::ProxyRow row = Row(0);
    const std::vector<std::string> outcomes = {T.statusValid, T.statusInvalid, T.statusTimeout};
    EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), row.status), outcomes.end())
        << text::Cp936ToUtf8(row.status);
    EXPECT_NE(row.stateImage, proxylist::kNotVerified);
    if (Hostile().image != proxylist::kNoImage) {
        EXPECT_EQ(row.stateImage, Hostile().image) << text::Cp936ToUtf8(row.status);
    }
    EXPECT_EQ(app_->State().doneCount.load(), 1);
    EXPECT_EQ(app_->State().validCount.load() + app_->State().invalidCount.load(), 1);
}

const HostileCase kHostileProxies[] = {
    HostileCase{"EndlessBody",
                [] { return Reply::Endless(kHead + "\r\n<html>", std::string(65536, 'x')); },
                proxylist::kInvalid},
    HostileCase{
        "EndlessBodyAfterTheFeature",
        [] { return Reply::Endless(kHead + "\r\n" + kFeaturePageUtf8, std::string(65536, 'x')); },
        proxylist::kNoImage},
    HostileCase{
        "EndlessHeaderLine",
        [] { return Reply::Endless("HTTP/1.1 200 OK\r\nX-Long: ", std::string(65536, 'a')); },
        proxylist::kInvalid},
    HostileCase{"HundredThousandHeaderLines", [] { return Reply::Raw(ManyHeaderLines(100000)); },
                proxylist::kNoImage},
    HostileCase{"BodyTricklesAByteASecond",
                [] { return Reply::Trickle(Reply::Page(kFeaturePageUtf8).bytes, 1000); },
                proxylist::kInvalid},
    HostileCase{"ResetInTheMiddleOfTheBody",
                [] { return Reply::Reset(kHead + "Content-Length: 100000\r\n\r\n<html>"); },
                proxylist::kInvalid},
    HostileCase{"NotHttpAtAll",
                [] { return Reply::Raw("SSH-2.0-OpenSSH_9.2\r\n\x00\xff\xfe\r\n\r\n"s); },
                proxylist::kInvalid},
    HostileCase{
        "ProxyAuthenticationRequiredWithTheFeature",
        [] { return Reply::Page(kFeaturePageUtf8, {}, 407, "Proxy Authentication Required"); },
        proxylist::kValid},
    HostileCase{"BadGatewayWithoutTheFeature",
                [] { return Reply::Page("<html>502 Bad Gateway</html>", {}, 502, "Bad Gateway"); },
                proxylist::kInvalid},
    HostileCase{"NotFoundWithTheFeature",
                [] { return Reply::Page(kFeaturePageUtf8, {}, 404, "Not Found"); },
                proxylist::kValid},
    HostileCase{"ChunkedBodyThatNeverEnds",
                [] {
                    return Reply::Endless(kHead + "Transfer-Encoding: chunked\r\n\r\n",
                                          "400\r\n" + std::string(1024, 'y') + "\r\n");
                },
                proxylist::kInvalid},
    HostileCase{"AcceptsAndClosesAtOnce", [] { return Reply::Raw(""); }, proxylist::kInvalid},
};

INSTANTIATE_TEST_SUITE_P(Proxies, HostileProxyTest,
                         testing::Combine(testing::ValuesIn(kHostileProxies),
                                          testing::ValuesIn(kBothEngines)),
                         [](const auto& info) { return CaseOnEngineName(info); });

} // namespace
} // namespace pv::engine
