// Importing a list from a URL in the window: the list site's formats, what a failed fetch or
// a URL that is none says, a cancelled question, and a window that stays in use meanwhile.
#include "engine/url_import.h"
#include "engine_fixture.h"

#include <atomic>
#include <thread>

namespace pv::engine {
namespace {

// Fixture for the import tests: Answer scripts the reply to the URL question, Import runs the
// import on the UI thread, and Hosts and LastMessage read back the proxy table and the newest
// message for the checks.
class UrlImportTest : public EngineTest {
protected:
    // Makes the toolkit's text question return `url`, where nullopt acts as the user cancelling,
    // and stores the text the question was prefilled with in offered_ so a test can see which URL
    // was proposed.
    void Answer(std::optional<std::string> url) {
        toolkit_.SetTextResponder([this, url](std::string_view, std::string_view initial) {
            offered_ = std::string(initial);
            return url;
        });
    }
    // The checks that follow each call assume the import has finished once this returns.
    void Import() {
        toolkit_.RunOnUiThread([this] { ImportProxyUrl(*app_); });
    }
    // Renders each table row as host:port; a row ReadRow cannot read becomes an empty string, so
    // it still counts and shows up as a mismatch instead of vanishing.
    std::vector<std::string> Hosts() {
        std::vector<std::string> hosts;
        const proxylist::ProxyTable& table = toolkit_.ProxyList();
        for (int row = 0; row < table.RowCount(); ++row) {
            const std::optional<proxylist::ProxyRow> read = table.ReadRow(row);
            hosts.push_back(read ? read->host + ":" + read->port : std::string());
        }
        return hosts;
    }
    // Empty when no message has been shown yet.
    std::string LastMessage() {
        const auto messages = toolkit_.Messages();
        return messages.empty() ? std::string() : messages.back().text;
    }

    // Stays empty until a question has been asked.
    std::string offered_;
};

// One page format: the body the loopback site serves, the host:port rows the import must add in
// order, and the summary it must show.
struct ListPage {
    const char* name;
    const char* body;
    std::vector<std::string> hosts;
    const char* summary;
};

// The Lines page's "not a proxy" line is counted as one unusable line, the Json page mixes an
// object with addr and port and a plain host:port string, and the HtmlTable page's second row has
// no protocol cell, yet it is still added.
const ListPage kPages[] = {
    {"Lines",
     "127.0.0.1:1\n127.0.0.1:2\nnot a proxy\n",
     {"127.0.0.1:1", "127.0.0.1:2"},
     "Rows added: 2. Duplicates skipped: 0. Unusable lines: 1."},
    {"Json",
     R"({"results": [{"addr": "127.0.0.1", "port": "3"}, "127.0.0.1:4"]})",
     {"127.0.0.1:3", "127.0.0.1:4"},
     "Rows added: 2. Duplicates skipped: 0. Unusable lines: 0."},
    {"Csv",
     "ip,port,protocol\n127.0.0.1,5,http\n",
     {"127.0.0.1:5"},
     "Rows added: 1. Duplicates skipped: 0. Unusable lines: 0."},
    {"HtmlTable",
     "<table><tr><td>127.0.0.1</td><td>6</td><td>SOCKS5</td></tr>"
     "<tr><td>127.0.0.1</td><td>7</td></tr></table>",
     {"127.0.0.1:6", "127.0.0.1:7"},
     "Rows added: 2. Duplicates skipped: 0. Unusable lines: 0."},
};

class UrlImportPageTest : public UrlImportTest, public testing::WithParamInterface<ListPage> {};

// After the first import the pane total is the number of expected hosts, 2 for Lines; the second
// import prefills the question with the URL just used.
TEST_P(UrlImportPageTest, AddsTheProxiesThePageListsAndSaysHowMany) {
    LoopbackHttpServer site([](const RecordedRequest&) { return Reply::Page(GetParam().body); });
    Answer(site.Url("/list"));
    Import();
    EXPECT_EQ(Hosts(), GetParam().hosts);
    EXPECT_EQ(LastMessage(), GetParam().summary);
    EXPECT_EQ(toolkit_.PaneText(0), T.paneTotal + std::to_string(GetParam().hosts.size()));

    Import();
    EXPECT_EQ(offered_, site.Url("/list")) << "the last URL is offered again";
}

// Each instance is named after its page, such as
// Formats/UrlImportPageTest.AddsTheProxiesThePageListsAndSaysHowMany/Csv.
INSTANTIATE_TEST_SUITE_P(Formats, UrlImportPageTest, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<ListPage>& info) {
                             return std::string(info.param.name);
                         });

// Three refusals in turn: a 404 answer, a scheme other than http or https, and a cancelled
// question; none adds a row, and the cancel adds no message, checked by the message count before
// and after.
TEST_F(UrlImportTest, AFetchThatFailsOrAURLThatIsNoneSaysSoAndAddsNothing) {
    LoopbackHttpServer site(
        [](const RecordedRequest&) { return Reply::Page("gone", {}, 404, "Not Found"); });
    Answer(site.Url("/list"));
    Import();
    EXPECT_EQ(LastMessage(), "The list could not be fetched: answered 404 Not Found.");

    Answer("ftp://127.0.0.1/list.txt");
    Import();
    EXPECT_EQ(LastMessage(), "Only an http:// or https:// URL can be imported.");
    EXPECT_EQ(toolkit_.ProxyList().RowCount(), 0);

    const std::size_t said = toolkit_.Messages().size();
    Answer(std::nullopt);
    Import();
    EXPECT_EQ(toolkit_.Messages().size(), said) << "a cancelled question says nothing";
}

TEST_F(UrlImportTest, TheWindowStaysInUseWhileAListIsFetched) {
    // The page comes a byte at a time; meanwhile the window serves what it is asked.
    LoopbackHttpServer site([](const RecordedRequest&) {
        return Reply::Trickle("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n127.0.0.1:9\n", 10);
    });
    Answer(site.Url("/slow"));
    // Atomic because the UI thread's task writes it while the test thread reads it.
    std::atomic<bool> served = false;
    std::thread other([&] {
        // Waits until the site has recorded the request, so the import is mid-fetch before the UI
        // thread is handed a task.
        EXPECT_TRUE(WaitUntil([&] { return !site.Requests().empty(); }));
        toolkit_.RunOnUiThread([&] { served = true; });
    });
    Import();
    // Joined before reading served, so the task's write is read only after the other thread has
    // finished.
    other.join();
    EXPECT_TRUE(served.load());
    EXPECT_EQ(Hosts(), std::vector<std::string>{"127.0.0.1:9"});
}

} // namespace
} // namespace pv::engine
