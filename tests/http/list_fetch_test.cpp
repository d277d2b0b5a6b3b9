// Fetching a list site's page: whole, unchanged (304), compressed, past its cap, through a
// proxy, and each way it can fail, against pages and a proxy on loopback.
#include "http/list_fetch.h"
#include "support/loopback_http_server.h"
#include "support/proxy_servers.h"

#include <gtest/gtest.h>

namespace pv::http {
namespace {

using testing_support::FreeLoopbackPort;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::Reply;

// Two entries, one per line, each ending in a newline, so repeating the string keeps every line
// whole.
constexpr char kList[] = "1.2.3.4:80\n5.6.7.8:8080\n";

// Settings for a fetch of url with short time-outs; tests override fields such as mostBytes, via
// or the validators.
ListFetchSettings Fetching(const std::string& url) {
    ListFetchSettings settings;
    settings.url = url;
    settings.connectTimeoutMs = 2000;
    settings.verifyTimeoutMs = 5000;
    return settings;
}

TEST(ListFetchTest, AListComesWithWhatItSaysOfItselfAndAnUnchangedOneCostsA304) {
    LoopbackHttpServer site([](const RecordedRequest& request) {
        // The server answers 304 only when the exact ETag "v1", quotes included, comes back.
        if (request.Values("If-None-Match") == std::vector<std::string>{"\"v1\""}) {
            return Reply::Page("", "ETag: \"v1\"\r\n", 304, "Not Modified");
        }
        return Reply::Page(kList,
                           "ETag: \"v1\"\r\nLast-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n");
    });
    // The first fetch sends no validators, so it gets the whole list along with the ETag and
    // Last-Modified that it stores.
    const ListFetch first = FetchList(Fetching(site.Url("/list.txt")));
    ASSERT_TRUE(first.Ok()) << first.error;
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, kList);
    EXPECT_FALSE(first.notModified);
    EXPECT_FALSE(first.cut);
    EXPECT_EQ(first.etag, "\"v1\"");
    EXPECT_EQ(first.lastModified, "Tue, 15 Dec 2026 10:00:00 GMT");

    // Both stored validators go out on the second request, and the 304 counts as Ok with
    // notModified set and an empty body.
    ListFetchSettings again = Fetching(site.Url("/list.txt"));
    again.etag = first.etag;
    again.lastModified = first.lastModified;
    const ListFetch second = FetchList(again);
    ASSERT_TRUE(second.Ok()) << second.error;
    EXPECT_TRUE(second.notModified);
    EXPECT_EQ(second.status, 304);
    EXPECT_TRUE(second.body.empty());
    const std::vector<RecordedRequest> requests = site.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].Values("If-None-Match").empty());
    EXPECT_EQ(requests[1].Values("If-Modified-Since"),
              std::vector<std::string>{"Tue, 15 Dec 2026 10:00:00 GMT"});
    // Compressed bodies are asked for.
    ASSERT_EQ(requests[0].Values("Accept-Encoding").size(), 1u);
    // The request asks for compressed bodies, and gzip is among the encodings named.
    EXPECT_NE(requests[0].Values("Accept-Encoding")[0].find("gzip"), std::string::npos);
}

TEST(ListFetchTest, ACompressedListIsDecoded) {
    // gzip of kList repeated 40 times, made by Python's gzip module.
    const std::string gzipped(
        "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\x33\xD4\x33\xD2\x33\xD6\x33\xB1\xB2\x30\xE0"
        "\x32\xD5\x33\xD3\x33\xD7\xB3\x00\x32\x81\x1C\xC3\x51\xF1\x51\xF1\x51\xF1\x41\x2F\x0E\x00"
        "\x0D\xD0\xA4\x83\xC0\x03\x00\x00",
        51);
    // The reply captures gzipped by reference, which is safe because the server lives only inside
    // this test.
    LoopbackHttpServer site(
        [&](const RecordedRequest&) { return Reply::Page(gzipped, "Content-Encoding: gzip\r\n"); });
    const ListFetch fetch = FetchList(Fetching(site.Url("/list.gz")));
    ASSERT_TRUE(fetch.Ok()) << fetch.error;
    std::string whole;
    for (int i = 0; i < 40; ++i) {
        whole += kList;
    }
    // The decoded body must equal 40 joined copies of kList, byte for byte.
    EXPECT_EQ(fetch.body, whole);
}

TEST(ListFetchTest, AListPastItsCapKeepsItsStartAndSaysItWasCut) {
    LoopbackHttpServer site(
        [](const RecordedRequest&) { return Reply::Page(std::string(2'000'000, 'x')); });
    ListFetchSettings settings = Fetching(site.Url("/huge"));
    // With 2,000,000 bytes offered and a cap of 1000, the fetch keeps the first 1000 bytes, sets
    // cut and still counts as Ok.
    settings.mostBytes = 1000;
    const ListFetch fetch = FetchList(settings);
    ASSERT_TRUE(fetch.Ok()) << fetch.error;
    EXPECT_TRUE(fetch.cut);
    EXPECT_EQ(fetch.body, std::string(1000, 'x'));
}

TEST(ListFetchTest, AListComesThroughAProxy) {
    testing_support::Tinyproxy proxy;
    ASSERT_TRUE(proxy.Started()) << "tinyproxy did not start";
    LoopbackHttpServer site([](const RecordedRequest&) { return Reply::Page(kList); });
    ListFetchSettings settings = Fetching(site.Url("/list.txt"));
    // The proxy adds a Via header, which shows the page came through it rather than directly.
    settings.via = "http://" + proxy.Address();
    const ListFetch fetch = FetchList(settings);
    ASSERT_TRUE(fetch.Ok()) << fetch.error;
    EXPECT_EQ(fetch.body, kList);
    ASSERT_EQ(site.Requests().size(), 1u);
    EXPECT_FALSE(site.Requests()[0].Values("Via").empty()) << "the proxy did not carry it";
}

// One failing reply and the prefix its error message must start with.
struct FailedCase {
    const char* name;
    Reply reply;
    std::string error; // what the error begins with
};

class ListFetchFailureTest : public testing::TestWithParam<FailedCase> {};

TEST_P(ListFetchFailureTest, SaysWhyNoListCame) {
    const Reply reply = GetParam().reply;
    LoopbackHttpServer site([&](const RecordedRequest&) { return reply; });
    ListFetchSettings settings = Fetching(site.Url("/list.txt"));
    // A 1 s bound on the whole answer keeps the stalled and trickling replies short.
    settings.verifyTimeoutMs = 1000;
    const ListFetch fetch = FetchList(settings);
    EXPECT_FALSE(fetch.Ok());
    // rfind with position 0 finds the prefix only at the start, so it returns 0 just when the
    // error starts with it.
    EXPECT_EQ(fetch.error.rfind(GetParam().error, 0), 0u) << fetch.error;
    EXPECT_TRUE(fetch.body.empty());
}

// A silent site's stall and the whole answer's bound end it at the same moment: "no answer
// within the time-out" or "no whole answer within 1 s".
const FailedCase kFailures[] = {
    {"NotFound", Reply::Page("gone", {}, 404, "Not Found"), "answered 404 Not Found"},
    {"ServerError", Reply::Page("oops", {}, 500, "Internal Server Error"),
     "answered 500 Internal Server Error"},
    {"Silent", Reply::Stall(), "no "},
    {"Trickling",
     Reply::Trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(2000, 'x'),
                    5),
     "no whole answer within 1 s"},
};

INSTANTIATE_TEST_SUITE_P(Sites, ListFetchFailureTest, testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Five redirects are followed; a sixth is one too many.
TEST(ListFetchTest, RedirectsAreFollowedFiveTimesAtMost) {
    LoopbackHttpServer site([](const RecordedRequest& request) {
        const std::string path =
            request.requestLine.substr(4, request.requestLine.find(' ', 4) - 4);
        const int hop = path.size() > 1 ? std::stoi(path.substr(1)) : 0;
        // Each hop below 6 redirects to the next one. From /1 the chain /1 to /6 takes five
        // redirects and ends on the list; from /0 it takes six, one too many.
        if (hop < 6) {
            return Reply::Page("", "Location: /" + std::to_string(hop + 1) + "\r\n", 302, "Found");
        }
        return Reply::Page(kList);
    });
    ListFetchSettings settings = Fetching(site.Url("/1"));
    EXPECT_EQ(FetchList(settings).body, kList) << "from /1: five redirects";
    settings.url = site.Url("/0");
    const ListFetch tooMany = FetchList(settings);
    EXPECT_FALSE(tooMany.Ok());
    EXPECT_NE(tooMany.error.find("redirect"), std::string::npos)
        << "[" << tooMany.error << "] status " << tooMany.status;
}

TEST(ListFetchTest, ASiteThatIsNotThereSaysSo) {
    // Nothing listens on the free port, so the fetch fails before any response, with status 0 and
    // a non-empty error.
    const int port = FreeLoopbackPort();
    const ListFetch fetch = FetchList(Fetching("http://127.0.0.1:" + std::to_string(port) + "/"));
    EXPECT_FALSE(fetch.Ok());
    EXPECT_EQ(fetch.status, 0);
    EXPECT_FALSE(fetch.error.empty());
}

// What a list is fetched from, whatever letter case its scheme is written in: the command
// line, the keeper and the window's import all ask this.
TEST(ListFetchTest, AnHttpOrHttpsUrlIsToldInAnyLetterCase) {
    // The scheme is matched in any letter case, but the "://" must follow it and stand at the very
    // start of the string.
    for (const char* url : {"http://127.0.0.1/a", "HTTPS://127.0.0.1/a", "Http://x"}) {
        EXPECT_TRUE(IsHttpUrl(url)) << url;
    }
    for (const char* other :
         {"ftp://127.0.0.1/a", "file:///etc/hosts", "/tmp/http://x", "http:/x", "", "https:"}) {
        EXPECT_FALSE(IsHttpUrl(other)) << other;
    }
}

} // namespace
} // namespace pv::http
