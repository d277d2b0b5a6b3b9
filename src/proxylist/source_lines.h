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

    SourceLines() = default;
    SourceLines(const SourceLines&) = delete;
    SourceLines& operator=(const SourceLines&) = delete;

    std::string Take() { return std::move(text_); }

private:
    // The line at `offset` of the text, without its line end.
    static std::string_view LineAt(const std::string& text, std::size_t offset);
    // Keeps the line written at `offset` on, unless the text holds it already.
    void Keep(std::size_t offset);

    // The lines seen are known by where they start in the text: no copy of them is kept.
    struct LineHash {
        const std::string* text;
        std::size_t operator()(std::size_t offset) const {
            return std::hash<std::string_view>{}(LineAt(*text, offset));
        }
    };
    struct SameLine {
        const std::string* text;
        bool operator()(std::size_t a, std::size_t b) const {
            return LineAt(*text, a) == LineAt(*text, b);
        }
    };

    std::string text_;
    std::unordered_set<std::size_t, LineHash, SameLine> seen_{64, LineHash{&text_},
                                                              SameLine{&text_}};
};

// Whether `text` is a port: 1 to 65535 in decimal digits alone.
bool IsPortText(std::string_view text);
// Whether `text` is an IPv4 address in dotted decimal, or an IPv6 address with or without
// its brackets.
bool IsAddressText(std::string_view text);
// The protocol a word names ("SOCKS5", "https"), in any letter case; nothing for another.
std::optional<ProxyProtocol> ProtocolWord(std::string_view word);

} // namespace pv::proxylist
