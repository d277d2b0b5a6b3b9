#pragma once

#include "proxylist/proxy_protocol.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace pv::proxylist {

// The proxies a source's reader finds, gathered as the lines of a list file, each once.
class SourceLines {
public:
    // Adds host:port (an IPv6 host gets its brackets), after "scheme://" when a protocol is
    // given and before it "user:password@" with both escaped for a URL. False, adding nothing,
    // when the host or port cannot be a proxy's.
    bool Add(std::string_view host, std::string_view port,
             ProxyProtocol protocol = ProxyProtocol::kNotGiven, std::string_view user = {},
             std::string_view password = {});
    // A line as the source wrote it ("host:port", a URL).
    void AddLine(std::string_view line);

    std::string Take() { return std::move(text_); }
    bool Empty() const { return text_.empty(); }

private:
    std::string text_;
    std::unordered_set<std::string> seen_;
};

// Whether `text` is a port: 1 to 65535 in decimal digits alone.
bool IsPortText(std::string_view text);
// Whether `text` is an IPv4 address in dotted decimal, or an IPv6 address with or without
// its brackets.
bool IsAddressText(std::string_view text);
// The protocol a word names ("SOCKS5", "https"), in any letter case; nothing for another.
std::optional<ProxyProtocol> ProtocolWord(std::string_view word);

} // namespace pv::proxylist
