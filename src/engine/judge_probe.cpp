/*
 * Probes the run's page directly, with no proxy, once over IPv4 on the caller's thread and once
 * over IPv6 on another, at the same time. The result says whether the page answered, whether it
 * echoed the random token as a judge does, and which exit addresses a judge reported for this
 * machine. A token is 16 hex digits from a per-thread generator, added to the URL as a query
 * parameter ahead of any fragment.
 */
#include "engine/judge_probe.h"

#include "http/http_request.h"
#include "judge/judge_answer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <thread>

namespace pv::engine {

namespace {

// Caps so a run's long time-outs do not hold up the probe.
constexpr std::int32_t kMostProbeConnectMs = 3000;
constexpr int kMostProbeWaits = 5;

struct ProbeAnswer {
    bool answered = false;
    std::optional<judge::JudgeAnswer> judge;
};

// `answered` needs a completed response with a positive status; `judge` is read only when the page
// holds the token.
ProbeAnswer FetchDirectly(const std::string& url, bool utfDecode, int ipVersion,
                          std::int32_t connectTimeoutMs, int waits) {
    const std::string token = NewJudgeToken();
    std::string tokenUrl = WithJudgeToken(url, token);
    http::HttpRequest request;
    request.Option(http::kOptionIpVersion, std::int32_t{ipVersion});
    request.SetTimeouts(connectTimeoutMs, connectTimeoutMs, waits * 1000, waits * 1000);
    request.Open(tokenUrl, "GET", true);
    request.SetUserAgent();
    request.Send();
    ProbeAnswer answer;
    if (!request.WaitForResponse(waits)) {
        request.Abort();
        return answer;
    }
    const std::string page = utfDecode ? request.ResponseBodyUtf8() : request.ResponseBodyText();
    answer.answered = request.Status() > 0;
    if (page.find(token) != std::string::npos) {
        answer.judge = judge::ReadJudgeAnswer(page);
    }
    return answer;
}

} // namespace

std::string NewJudgeToken() {
    // On the heap: a generator's 2.5 KiB in every thread's static storage would be laid out,
    // and cleared, by each of thousands of workers, most of which never make a token.
    thread_local std::unique_ptr<std::mt19937_64> generator;
    if (!generator) {
        generator = std::make_unique<std::mt19937_64>(std::random_device{}());
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    // One 64-bit draw gives all 16 digits, lowest nibble first: bits ending in 0x2f give a token
    // starting "f2".
    std::uint64_t bits = (*generator)();
    std::string token(16, '0');
    for (char& digit : token) {
        digit = kDigits[bits & 0xF];
        bits >>= 4;
    }
    return token;
}

std::string WithJudgeToken(std::string_view url, std::string_view token) {
    // With no '#', find returns npos and min clamps it to the size, so `before` is the whole URL.
    const std::size_t fragment = std::min(url.find('#'), url.size());
    const std::string_view before = url.substr(0, fragment);
    std::string tokened(before);
    tokened += before.find('?') == std::string_view::npos ? '?' : '&';
    tokened.append(kJudgeTokenName).append("=").append(token).append(url.substr(fragment));
    return tokened;
}

RunJudge ProbeRunPage(const std::string& url, bool utfDecode, std::int32_t connectTimeoutMs,
                      std::int32_t verifyTimeoutMs) {
    const std::int32_t connectMs = std::min(connectTimeoutMs, kMostProbeConnectMs);
    // Rounds the time-out up to whole seconds, then clamps: 2500 ms gives 3 waits, 0 gives 1, and
    // 9000 gives 5.
    const int waits = std::clamp(verifyTimeoutMs / 1000 + (verifyTimeoutMs % 1000 > 0 ? 1 : 0), 1,
                                 kMostProbeWaits);
    ProbeAnswer overIpv6;
    std::thread ipv6([&] { overIpv6 = FetchDirectly(url, utfDecode, 6, connectMs, waits); });
    const ProbeAnswer overIpv4 = FetchDirectly(url, utfDecode, 4, connectMs, waits);
    // The thread writes overIpv6 by reference, so it must be joined before that answer is read.
    ipv6.join();

    RunJudge judge;
    // The cast gives both pointers one type for the braced list. Either answer sets pageAnswered
    // or judgePage, and duplicate addresses are kept once, with IPv4's first.
    for (const ProbeAnswer* answer : {&overIpv4, static_cast<const ProbeAnswer*>(&overIpv6)}) {
        judge.pageAnswered = judge.pageAnswered || answer->answered;
        if (answer->judge) {
            judge.judgePage = true;
            if (std::find(judge.ownAddresses.begin(), judge.ownAddresses.end(),
                          answer->judge->exitAddress) == judge.ownAddresses.end()) {
                judge.ownAddresses.push_back(answer->judge->exitAddress);
            }
        }
    }
    return judge;
}

} // namespace pv::engine
