// The command line with input a user did not mean, or an end they did not choose: lines whose
// login cannot be read, logins in other code pages, bytes the reader stops at or skips,
// options that look like values, and runs ended by a signal or killed.
#include "cli/cli_runner.h"
#include "support/feature_page.h"
#include "support/loopback_http_server.h"
#include "support/loopback_tcp_server.h"
#include "support/proxy_servers.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "text/code_page.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace pv::cli {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using pv::testing_support::LoopbackHttpServer;
using pv::testing_support::LoopbackTcpServer;
using pv::testing_support::ReadBytes;
using pv::testing_support::RecordedRequest;
using pv::testing_support::Reply;
using pv::testing_support::TempDir;
using pv::testing_support::WaitUntil;
using pv::testing_support::WriteBytes;

class CliSafetyTest : public testing::Test {
protected:
    std::string ListFile(const std::string& bytes, const std::string& name = "list.txt") {
        const std::string path = dir_.File(name);
        WriteBytes(path, bytes);
        return path;
    }
    static std::string Lines(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\r\n";
        }
        return text;
    }
    static std::string Address(int port) { return "127.0.0.1:" + std::to_string(port); }

    TempDir dir_;
    LoopbackHttpServer page_{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
    // A proxy that answers every request with the page, and so is valid.
    LoopbackHttpServer proxy_{
        [](const RecordedRequest&) { return Reply::Page(testing_support::kFeaturePageUtf8); }};
    // A proxy that takes the connection and never answers.
    LoopbackHttpServer silent_{[](const RecordedRequest&) { return Reply::Stall(); }};
};

// A line with a login that reads as no proxy is never checked anywhere (before, its password
// went to libcurl in the port and 127.0.0.1:1080 was checked); a port that a URL parser would
// cut short is not checked at another port. No password reaches the JSON, and the export
// writes each line back as it was.
TEST_F(CliSafetyTest, LinesThatCannotBeReadAreNeverCheckedAndShowNoPassword) {
    std::atomic<int> accepted{0};
    LoopbackTcpServer watcher([&](int fd) {
        accepted.fetch_add(1);
        ::close(fd);
    });
    const std::string port = std::to_string(watcher.Port());
    const std::vector<std::string> lines = {
        "alice:SECRETPW1@127.0.0.1:1234567",
        "alice:SECRETPW2@127.0.0.1",
        "alice:SECRETPW3@::1:" + port,
        "socks5://bob:SECRETPW4@127.0.0.1:" + port + "/p",
        "127.0.0.2:SECRETPW5@127.0.0.1:" + port + ":9",
        "127.0.0.1:" + port + "/path",
        "ftp://127.0.0.1:" + port,
    };
    const std::string list = ListFile(Lines(lines));
    const Outcome json = RunCli(
        {"--url", page_.Url("/"), "--all", "--format", "jsonl", "--ordered", "--quiet", list});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out.find("SECRETPW"), std::string::npos) << json.out;
    EXPECT_EQ(json.err.find("SECRETPW"), std::string::npos) << json.err;
    EXPECT_EQ(accepted.load(), 0) << "a row was checked at an address it does not show";
    const std::regex unreadable(
        R"(\{"host":"[^"]*","port":"[^"]*","delay":null,"status":"连接超时",)"
        R"("state":"timeout",[^\n]*"error":"the line cannot be read as a proxy"[^\n]*\n)");
    const std::regex malformed(
        R"([^\n]*"error":"the proxy's address cannot be read as host:port"[^\n]*\n)");
    std::istringstream rows(json.out);
    std::string row;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(std::getline(rows, row)) << "row " << i << " missing";
        EXPECT_TRUE(std::regex_match(row + "\n", i < 5 ? unreadable : malformed)) << row;
    }
    EXPECT_NE(json.out.find(R"("host":"::1","port":")" + port + R"(","delay")"), std::string::npos)
        << json.out;

    const Outcome exported = RunCli(
        {"--url", page_.Url("/"), "--all", "--export", dir_.File("out.txt"), "--quiet", list});
    EXPECT_EQ(exported.exitCode, 0) << exported.err;
    std::string written;
    for (const std::string& line : lines) {
        // A line of no notation keeps its host and port, as ever: here up to the second ":".
        const std::string proxy = line.starts_with("ftp:") ? "ftp://127.0.0.1" : line;
        written += proxy + "----*/*----" + text::Utf8ToCp936("连接超时") + "\r\n";
    }
    EXPECT_EQ(ReadBytes(dir_.File("out.txt")), written);
}

// A login's bytes are the proxy's, in no code page of ours: a UTF-8 password with an "@" in
// the colon notation is read whole, checked, written back byte for byte in a UTF-8 export and
// on standard output, and the export checks again. A byte order mark is no part of the host.
TEST_F(CliSafetyTest, AColonFieldsLoginOfAnyBytesChecksAndRoundTrips) {
    const std::string password = "p@ss\xE5\xAF\x86\xE7\xA0\x81\xC3\xA4"; // p@ss密码ä in UTF-8
    testing_support::Microsocks socks("dave", password);
    ASSERT_TRUE(socks.Started());
    const std::string line = socks.Address() + ":dave:" + password;
    const std::string list = ListFile("\xEF\xBB\xBF" + Lines({line}));
    const std::vector<std::string> common = {"--url", page_.Url("/"), "--protocol", "SOCKS5",
                                             "--quiet"};

    std::vector<std::string> toStdout = common;
    toStdout.insert(toStdout.end(), {"--all", list});
    const Outcome shown = RunCli(toStdout);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_TRUE(std::regex_match(
        shown.out,
        std::regex(std::regex_replace(line, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                   "----[0-9]+----验证成功\n")))
        << shown.out;

    std::vector<std::string> toFile = common;
    toFile.insert(toFile.end(), {"--encoding", "UTF-8", "--export", dir_.File("out.txt"), list});
    ASSERT_EQ(RunCli(toFile).exitCode, 0);
    const std::string exported = ReadBytes(dir_.File("out.txt"));
    EXPECT_EQ(exported.rfind(line + "----", 0), 0u) << exported;

    std::vector<std::string> again = common;
    again.push_back(dir_.File("out.txt"));
    const Outcome checkedAgain = RunCli(again);
    EXPECT_EQ(checkedAgain.exitCode, 0) << checkedAgain.err;
    EXPECT_EQ(checkedAgain.out.rfind(line + "----", 0), 0u) << checkedAgain.out;
}

// What the reader stops at or skips is said, from a file and from standard input alike; the
// rows before it are checked as ever.
TEST_F(CliSafetyTest, SaysWhatReadingSkipped) {
    const std::string proxy = Address(proxy_.Port());
    const std::string longLine(70 * 1024, '7');
    struct Case {
        const char* name;
        std::string bytes;
        std::string notice; // empty: none
    };
    const Case cases[] = {
        {"NulWithBytesAfter", proxy + "\r\n" + proxy + "x\0"s + "1.2.3.4:80\r\n",
         "reading stopped at a NUL byte on line 2; the rest of SOURCE (12 bytes) was not read"},
        {"CtrlZAtTheStartOfALine", proxy + "\r\n\x1A" + "1.2.3.4:80",
         "reading stopped at a Ctrl-Z byte on line 2; the rest of SOURCE (10 bytes) was not read"},
        {"FinalCtrlZ", proxy + "\r\n\x1A", ""},
        {"LongLine", longLine + ":80\r\n" + proxy + "\r\n",
         "1 line was longer than 64 KiB and skipped"},
    };
    for (const Case& c : cases) {
        const std::string list = ListFile(c.bytes);
        for (const bool fromStdin : {false, true}) {
            const Outcome run = fromStdin ? RunCli({"--url", page_.Url("/"), "-"}, {},
                                                   {"/bin/sh", "-c", "cat \"$0\" | \"$@\"", list})
                                          : RunCli({"--url", page_.Url("/"), list});
            const std::string where = std::string(c.name) + (fromStdin ? " from stdin" : "");
            EXPECT_EQ(run.exitCode, 0) << where << run.err;
            EXPECT_EQ(run.out.rfind(proxy + "----", 0), 0u) << where << run.out;
            std::string notice = c.notice;
            if (const std::size_t at = notice.find("SOURCE"); at != std::string::npos) {
                notice.replace(at, 6, fromStdin ? "standard input" : "the file");
            }
            if (notice.empty()) {
                EXPECT_EQ(run.err.find("reading stopped"), std::string::npos) << where << run.err;
            } else {
                EXPECT_NE(run.err.find("proxy-verifier-cli: " + notice + "\n"), std::string::npos)
                    << where << run.err;
            }
        }
    }
}

// An export file that holds a password is its owner's alone; one without (JSON lines name
// the user, never the password) keeps the mode the user's umask gives.
TEST_F(CliSafetyTest, AnExportHoldingALoginIsReadableByItsOwnerAlone) {
    namespace fs = std::filesystem;
    const std::string plain = ListFile(Lines({Address(proxy_.Port())}), "plain.txt");
    const std::string withLogin = ListFile(
        Lines({Address(proxy_.Port()), "user:pw@" + Address(proxy_.Port())}), "logins.txt");
    struct Case {
        std::string list;
        std::vector<std::string> form;
        fs::perms mode;
    };
    const std::vector<Case> cases = {
        {plain, {}, fs::perms(0644)},
        {withLogin, {}, fs::perms(0600)},
        {plain, {"--format", "jsonl"}, fs::perms(0644)},
        {withLogin, {"--format", "jsonl"}, fs::perms(0644)},
    };
    const mode_t umaskBefore = ::umask(022);
    for (const Case& test : cases) {
        const std::string out = dir_.File("modes.txt");
        fs::remove(out);
        std::vector<std::string> arguments = {"--url", page_.Url("/"), "--all", "--export", out};
        arguments.insert(arguments.end(), test.form.begin(), test.form.end());
        arguments.push_back(test.list);
        const Outcome run = RunCli(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, test.mode)
            << ReadBytes(out) << (test.form.empty() ? "" : " jsonl");
    }
    ::umask(umaskBefore);
}

// A dropped terminal (SIGHUP) keeps the results as Ctrl-C does; a run killed outright leaves
// the rows that had ended in FILE.partial; the summary of a stopped run says what was not
// checked.
TEST_F(CliSafetyTest, ARunEndedFromOutsideKeepsWhatItFound) {
    std::vector<std::string> rows = {Address(proxy_.Port())};
    for (int i = 0; i < 5; ++i) {
        rows.push_back(Address(silent_.Port()));
    }
    const std::string list = ListFile(Lines(rows));
    const std::string valid = Address(proxy_.Port()) + "----";
    for (const int signal : {SIGHUP, SIGKILL}) {
        const std::string out = dir_.File("out" + std::to_string(signal) + ".txt");
        const std::string partial = out + ".partial";
        const Outcome run = RunCli(
            {"--url", page_.Url("/"), "--threads", "2", "--all", "--export", out, list},
            [&](pid_t pid) {
                EXPECT_TRUE(WaitUntil([&] { return ReadBytes(partial).rfind(valid, 0) == 0; }));
                ::kill(pid, signal);
            });
        if (signal == SIGKILL) {
            EXPECT_EQ(run.exitCode, 128 + SIGKILL);
            EXPECT_FALSE(std::filesystem::exists(out));
            EXPECT_EQ(ReadBytes(partial).rfind(valid, 0), 0u);
            EXPECT_EQ(std::filesystem::status(partial).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            continue;
        }
        EXPECT_EQ(run.exitCode, 130) << run.err;
        EXPECT_FALSE(std::filesystem::exists(partial));
        const std::string exported = ReadBytes(out);
        EXPECT_EQ(exported.rfind(valid, 0), 0u) << exported;
        EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 6) << exported;
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(
            run.err, counts, std::regex("[0-9]+/6 done, 1 valid, 0 invalid, ([0-9]+) not checked")))
            << run.err;
        EXPECT_EQ(counts[1], "5") << run.err;
    }
}

// Finding out the protocol of a port that takes each connection and closes it: the row names
// no protocol it did not find, and says what each attempt met.
TEST_F(CliSafetyTest, AProxyThatAnswersNoProtocolNamesNone) {
    LoopbackTcpServer closing([](int fd) { ::close(fd); });
    const Outcome run = RunCli({"--url", page_.Url("/"), "--protocol", "auto", "--format", "jsonl",
                                "--quiet", ListFile(Lines({Address(closing.Port())}))});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Whether a SOCKS client sees the close before or within its handshake is timing.
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex(R"("protocol":null,"user":null,"error":"no protocol answered: )"
                            R"(http: closed, socks5: [^,]+, socks4: [^,]+, https: [^,"]+")")))
        << run.out;
}

TEST_F(CliSafetyTest, OptionValuesThatLookLikeOptionsAreRefusedUnlessJoined) {
    const std::string list = ListFile(Lines({Address(proxy_.Port())}));
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;      // what standard error holds; "" when it must be empty
        std::string outStart; // how standard output begins
    };
    const std::string url = page_.Url("/");
    const Case cases[] = {
        {{"--url", "--quiet", list}, 1, "--url needs a value", ""},
        {{"--url", url, "--export", "--all", list}, 1, "--export needs a value", ""},
        {{"--url=" + url, "--feature=--odd", "--all", "--quiet", list},
         0,
         "",
         Address(proxy_.Port()) + "----*/*----验证失败"},
        {{"--url", url, "--encoding", "UTF-8", "--protocol", "HTTP", "--format", "JSONL", "--quiet",
          list},
         0,
         "",
         "{\"host\""},
        {{"--url", url, "--quiet=yes", list}, 1, "--quiet takes no value", ""},
        // Quiet: the rows and nothing else, not even the run's report.
        {{"--url", url, "--quiet", list}, 0, "", Address(proxy_.Port()) + "----"},
    };
    for (const Case& c : cases) {
        const Outcome run = RunCli(c.arguments);
        const std::string& name = c.arguments[c.arguments.size() - 2];
        EXPECT_EQ(run.exitCode, c.exitCode) << name << run.err;
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "") << name;
        } else {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.out.rfind(c.outStart, 0), 0u) << name << run.out;
    }
}

} // namespace
} // namespace pv::cli
