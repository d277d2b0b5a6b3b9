// The gateway's readings of what a SOCKS5 client sends, over any bytes: a message read whole
// takes no more bytes than it was given, reads the same with more bytes after it, and a cut
// of a whole message never reads as another whole one.
#include "fuzz_support.h"
#include "serve/gateway_requests.h"
#include "serve/socks5_requests.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace pv::serve;

template <typename Message>
void CheckReading(std::string_view input, Message (*read)(std::string_view)) {
    const Message whole = read(input);
    if (whole.reading != socks5::Reading::kComplete) {
        return;
    }
    PV_FUZZ_CHECK(whole.length <= input.size());
    const std::string_view message = input.substr(0, whole.length);
    const Message again = read(message);
    PV_FUZZ_CHECK(again.reading == socks5::Reading::kComplete && again.length == whole.length);
    for (std::size_t cut = 0; cut < message.size(); ++cut) {
        PV_FUZZ_CHECK(read(message.substr(0, cut)).reading != socks5::Reading::kComplete ||
                      read(message.substr(0, cut)).length <= cut);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckReading(input, socks5::ReadGreeting);
    CheckReading(input, socks5::ReadLogin);
    CheckReading(input, socks5::ReadRequest);
    const socks5::Request request = socks5::ReadRequest(input);
    if (request.reading == socks5::Reading::kComplete && request.addressKnown &&
        gateway::IsDestinationHost(request.destination.host)) {
        // What the gateway sends on never carries a byte that could end a request line.
        PV_FUZZ_CHECK(request.destination.host.find_first_of(" \r\n@/") == std::string::npos);
    }
    gateway::IsLocalDestination(request.destination.host);
    return 0;
}
