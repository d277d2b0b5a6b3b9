// The judge's readings over any bytes: a request head as a client on the internet may send
// it, and a page as a check may receive it. A complete head echoed by the judge must read
// back as our judge's answer with every header in it.
#include "fuzz_support.h"
#include "judge/judge_answer.h"
#include "judge/judge_echo.h"
#include "server/http_head.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pv::judge;
    using namespace pv::server;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Searching on from any point where an earlier search stopped finds the same end.
    const std::size_t whole = FindHeadEnd(input);
    const std::size_t cut = size == 0 ? 0 : data[0] % size;
    const std::size_t early = FindHeadEnd(input.substr(0, cut));
    PV_FUZZ_CHECK((early != std::string_view::npos ? early : FindHeadEnd(input, cut)) == whole);

    const HeadReading reading = ReadRequestHead(input);
    if (reading.status == HeadStatus::kComplete) {
        PV_FUZZ_CHECK(whole != std::string_view::npos && whole <= kMaxHeadBytes);
        PV_FUZZ_CHECK(reading.request.headers.size() <= kMaxHeaderCount);
        const std::optional<JudgeAnswer> answer =
            ReadJudgeAnswer(JudgeEchoPage(reading.request, "192.0.2.1", 1));
        PV_FUZZ_CHECK(answer && answer->ours && answer->exitAddress == "192.0.2.1");
        PV_FUZZ_CHECK(answer->headers.size() == reading.request.headers.size());
        for (std::size_t i = 0; i < answer->headers.size(); ++i) {
            PV_FUZZ_CHECK(answer->headers[i].second == reading.request.headers[i].second);
        }
    } else if (reading.status == HeadStatus::kIncomplete) {
        PV_FUZZ_CHECK(whole == std::string_view::npos && size < kMaxHeadBytes);
    }

    ReadJudgeAnswer(input);
    return 0;
}
