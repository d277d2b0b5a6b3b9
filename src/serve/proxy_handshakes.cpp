/*
 * Builds and reads the bytes of proxy handshakes: HTTP CONNECT with Basic credentials, SOCKS4 and
 * its name form, and the SOCKS5 greeting, login and connect, plus the length of a SOCKS5 reply.
 * Every function is pure. Callers send what it builds and pass in what they read back, and a
 * nullopt or 0 marks input that does not fit the protocol.
 */
#include "serve/proxy_handshakes.h"

#include "text/ascii.h"

#include <arpa/inet.h>
#include <charconv>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <vector>

namespace pv::serve::handshakes {

namespace {

// Network byte order: port 8080 gives the bytes 0x1F, 0x90.
std::string Port16(std::uint16_t port) {
    return {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

} // namespace

std::string BasicCredentials(std::string_view user, std::string_view password) {
    const std::string plain = std::string(user) + ":" + std::string(password);
    // Base64 needs 4 characters per 3 bytes, rounded up, plus one for the NUL that
    // `EVP_EncodeBlock` writes. "a:b" (3 bytes) needs 4 + 1.
    std::vector<unsigned char> encoded(4 * ((plain.size() + 2) / 3) + 1);
    const int length =
        EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size()));
    return "Basic " + std::string(reinterpret_cast<const char*>(encoded.data()),
                                  static_cast<std::size_t>(length));
}

std::optional<std::pair<std::string, std::string>> ReadBasicCredentials(std::string_view value) {
    constexpr std::string_view kScheme = "Basic ";
    // The scheme's name is read in any letter case (RFC 9110).
    if (value.size() <= kScheme.size() ||
        !text::EqualsIgnoringAsciiCase(value.substr(0, kScheme.size()), kScheme) ||
        (value.size() - kScheme.size()) % 4 != 0 || value.size() > 4096) {
        return std::nullopt;
    }
    const std::string_view encoded = value.substr(kScheme.size());
    std::vector<unsigned char> decoded(encoded.size() / 4 * 3 + 1);
    int length =
        EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                        static_cast<int>(encoded.size()));
    if (length < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the padding's bytes as zeros.
    for (std::size_t i = encoded.size(); i > 0 && encoded[i - 1] == '='; --i) {
        --length;
    }
    const std::string plain(reinterpret_cast<const char*>(decoded.data()),
                            static_cast<std::size_t>(length));
    // Split at the first colon, so a password may hold colons and a user may not.
    const std::size_t colon = plain.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return std::pair(plain.substr(0, colon), plain.substr(colon + 1));
}

std::string ConnectRequest(std::string_view host, std::uint16_t port, std::string_view user,
                           std::string_view password) {
    // A host with a colon is taken as IPv6 and bracketed: "::1" with port 443 becomes "[::1]:443".
    const bool v6 = host.find(':') != std::string_view::npos;
    const std::string authority =
        (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!user.empty() || !password.empty()) {
        request += "Proxy-Authorization: " + BasicCredentials(user, password) + "\r\n";
    }
    return request + "\r\n";
}

std::optional<int> StatusOfHead(std::string_view head) {
    // Expects "HTTP/1." plus one byte, a space, then exactly three digits at offsets 9 to 11:
    // "HTTP/1.1 200 OK" gives 200.
    if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ') {
        return std::nullopt;
    }
    int status = 0;
    const auto [end, error] = std::from_chars(head.data() + 9, head.data() + 12, status);
    if (error != std::errc() || end != head.data() + 12) {
        return std::nullopt;
    }
    return status;
}

std::string Socks4Request(std::string_view host, std::uint16_t port, std::string_view user,
                          bool byName) {
    // SOCKS4 version 4, command 1 (CONNECT).
    std::string request = {4, 1};
    request += Port16(port);
    in_addr address{};
    // Only when an IPv4 literal is sent as such; with `byName` or any other host, the name form
    // below is used.
    if (!byName && ::inet_pton(AF_INET, std::string(host).c_str(), &address) == 1) {
        request.append(reinterpret_cast<const char*>(&address), 4);
        request.append(user).push_back('\0');
        return request;
    }
    // 0.0.0.1: the name follows the user id.
    request.append({0, 0, 0, 1});
    request.append(user).push_back('\0');
    request.append(host).push_back('\0');
    return request;
}

bool Socks4Granted(std::string_view answer) {
    // A SOCKS4 reply is 8 bytes: a zero version byte, then 90 for "granted".
    return answer.size() == 8 && answer[0] == 0 && answer[1] == 90;
}

std::string Socks5Greeting(bool withLogin) {
    // Version 5, the number of methods, then method 0 (none) and, with a login, method 2 (user and
    // password).
    return withLogin ? std::string{5, 2, 0, 2} : std::string{5, 1, 0};
}

std::optional<std::string> Socks5Login(std::string_view user, std::string_view password) {
    // Each length travels in one byte, so anything over 255 cannot be sent. The leading 1 is the
    // subnegotiation's version.
    if (user.size() > 255 || password.size() > 255) {
        return std::nullopt;
    }
    std::string login = {1, static_cast<char>(user.size())};
    login.append(user).push_back(static_cast<char>(password.size()));
    login.append(password);
    return login;
}

std::optional<std::string> Socks5Connect(std::string_view host, std::uint16_t port) {
    std::string request = {5, 1, 0};
    const std::string text(host);
    in_addr v4{};
    in6_addr v6{};
    // Address type 1 for IPv4, 4 for IPv6 and 3 for a name with a length byte; the port follows
    // each.
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        request.push_back(1);
        request.append(reinterpret_cast<const char*>(&v4), 4);
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        request.push_back(4);
        request.append(reinterpret_cast<const char*>(&v6), 16);
    } else {
        if (host.empty() || host.size() > 255) {
            return std::nullopt;
        }
        request.push_back(3);
        request.push_back(static_cast<char>(host.size()));
        request.append(host);
    }
    return request + Port16(port);
}

std::size_t Socks5ReplyLength(std::string_view firstFive) {
    if (firstFive.size() < 5 || firstFive[0] != 5) {
        return 0;
    }
    // Header of 4 bytes, the address, then 2 for the port. A name of 11 bytes gives 4 + 1 + 11 + 2
    // = 18. Any other address type, or a version byte other than 5, gives 0.
    switch (firstFive[3]) {
    case 1:
        return 4 + 4 + 2;
    case 4:
        return 4 + 16 + 2;
    case 3:
        return 4 + 1 + static_cast<unsigned char>(firstFive[4]) + 2;
    default:
        return 0;
    }
}

bool IsAddressLiteral(std::string_view host) {
    const std::string text(host);
    // `in6_addr` is large enough for either family's parse.
    in6_addr bytes{};
    return ::inet_pton(AF_INET, text.c_str(), &bytes) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), &bytes) == 1;
}

} // namespace pv::serve::handshakes
