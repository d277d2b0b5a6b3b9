// Runs at the scale and under the interference that long proxy lists bring: thousands of
// threads at once, and exports while the checks write their results.
#include "engine/engine_fixture.h"
#include "engine/import_export.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace pv::engine {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadBytes;
using testing_support::TempDir;

// A port that takes connections into its backlog and never serves them, so a check through
// it holds only its own socket until its time-out, however many run at once.
class UnservedPort {
public:
    UnservedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(fd_, SOMAXCONN);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UnservedPort() { ::close(fd_); }
    UnservedPort(const UnservedPort&) = delete;
    UnservedPort& operator=(const UnservedPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class RunStressTest : public EngineTest {
protected:
    RunStressTest() {
        UseTarget(target_);
        toolkit_.SetMessageResponder([](const auto&) { return toolkit::kOkPressed; });
    }

    // After a run that checked every row: each counted once, and the panes say so.
    void ExpectCompleteRun(int rows, int withoutAddress) {
        const RunState& state = app_->State();
        EXPECT_EQ(state.doneCount.load(), rows);
        EXPECT_EQ(state.validCount.load() + state.invalidCount.load(), rows - withoutAddress);
        ExpectPanes(state.doneCount.load(), state.validCount.load(), state.invalidCount.load());
        ExpectIdleButtons();
    }

    LoopbackHttpServer target_{
        [](const RecordedRequest&) { return Reply::Page(kFeaturePageUtf8); }};
};

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST_F(RunStressTest, NineThousandNineHundredNinetyNineThreadsCheckEveryRowOnce) {
    if (kThreadSanitizer) {
        GTEST_SKIP() << "ThreadSanitizer tracks at most 8,128 threads at once";
    }
    constexpr int kThreads = 9999;
    constexpr int kRows = 10000;
    constexpr int kWithoutAddress = 2;
    UnservedPort unserved;
    for (int i = 0; i < kRows - kWithoutAddress; ++i) {
        AddRow("127.0.0.1", std::to_string(unserved.Port()));
    }
    AddRow("", "80");
    AddRow("127.0.0.1", "");
    Type(toolkit::kThreadsEdit, std::to_string(kThreads));
    Type(toolkit::kConnectTimeoutEdit, "500");
    Type(toolkit::kVerifyTimeoutEdit, "500");

    ClickStartStop();
    int mostThreads = 0;
    while (!app_->RunRunner().Wait(50)) {
        mostThreads = std::max(mostThreads, app_->CheckWorkers().ThreadCount());
    }
    // The first checks start while the pool still starts its workers, and these checks end at
    // once, so a loaded machine may finish the run before the last workers have come.
    EXPECT_GT(mostThreads, kThreads / 10) << "the checks ran side by side";
    EXPECT_LE(mostThreads, kThreads);
    ExpectCompleteRun(kRows, kWithoutAddress);
    EXPECT_EQ(app_->State().invalidCount.load(), kRows - kWithoutAddress);
    EXPECT_EQ(MessageTexts().back(), Report(0, kRows - kWithoutAddress));
    for (int row = 0; row < kRows - kWithoutAddress; row += 997) {
        EXPECT_EQ(Row(row).stateImage, proxylist::kInvalid) << row;
    }
    EXPECT_EQ(Row(kRows - 1).delay, "**") << "a row without a port is left as it was";
}

TEST_F(RunStressTest, ExportsDuringARunWriteWholeRowsAndTheRunStillCountsEveryRow) {
    constexpr int kRows = 2000;
    LoopbackHttpServer pageProxy(
        [](const RecordedRequest&) { return Reply::Page(kFeaturePageUtf8); });
    LoopbackHttpServer wrongProxy([](const RecordedRequest&) { return Reply::Page("<p>no</p>"); });
    for (int i = 0; i < kRows; ++i) {
        AddProxy(i % 2 == 0 ? pageProxy : wrongProxy);
    }
    Type(toolkit::kThreadsEdit, "50");
    TempDir dir;
    const std::string exportPath = dir.File("all.txt");
    toolkit_.SetFileDialogResponder(
        [&](const auto&) -> std::optional<std::string> { return exportPath; });
    toolkit_.SetMessageResponder([](const auto& box) {
        return box.buttons == toolkit::MessageButtons::kYesNo ? toolkit::kNoPressed
                                                              : toolkit::kOkPressed;
    });

    ClickStartStop();
    int exports = 0;
    do {
        toolkit_.RunOnUiThread([&] { engine::ExportProxyList(toolkit_); });
        ++exports;
        // Each line is one row as it stood at one moment: untouched, failed or found.
        const std::string exported = ReadBytes(exportPath);
        int lines = 0;
        for (std::size_t start = 0; start < exported.size(); ++lines) {
            const std::size_t end = exported.find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            const std::string line = exported.substr(start, end - start);
            start = end + 2;
            const std::string separator = "----";
            const std::size_t cut = line.find(separator);
            ASSERT_NE(cut, std::string::npos) << line;
            const std::string fields = line.substr(cut + separator.size());
            const bool untouched = fields == "**" + separator + "-";
            const bool failed = fields == "*/*" + separator + T.statusInvalid;
            const bool found = fields.ends_with(separator + T.statusValid) &&
                               std::isdigit(static_cast<unsigned char>(fields[0]));
            ASSERT_TRUE(untouched || failed || found) << line;
        }
        EXPECT_EQ(lines, kRows);
    } while (!app_->RunRunner().IsFinished());
    WaitForRunEnd();
    EXPECT_GE(exports, 2) << "at least one export overlapped the run";
    ExpectCompleteRun(kRows, 0);
    EXPECT_EQ(app_->State().validCount.load(), kRows / 2);
}

} // namespace
} // namespace pv::engine
