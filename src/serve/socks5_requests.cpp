#include "serve/socks5_requests.h"

#include <arpa/inet.h>

namespace pv::serve::socks5 {

namespace {

constexpr char kVersion = 5;
constexpr char kLoginVersion = 1;
constexpr int kIpv4 = 1;
constexpr int kName = 3;
constexpr int kIpv6 = 4;

unsigned char Byte(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

std::string AddressText(std::string_view bytes, bool v6) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
    return text;
}

} // namespace

Greeting ReadGreeting(std::string_view bytes) {
    Greeting greeting;
    if (bytes.empty()) {
        return greeting;
    }
    if (bytes[0] != kVersion) {
        greeting.reading = Reading::kMalformed;
        return greeting;
    }
    if (bytes.size() < 2 || bytes.size() < 2u + Byte(bytes, 1)) {
        return greeting;
    }
    const std::string_view methods = bytes.substr(2, Byte(bytes, 1));
    greeting.reading = Reading::kComplete;
    greeting.length = 2 + methods.size();
    greeting.offersNone = methods.find('\x00') != std::string_view::npos;
    greeting.offersLogin = methods.find('\x02') != std::string_view::npos;
    return greeting;
}

Login ReadLogin(std::string_view bytes) {
    Login login;
    if (bytes.empty()) {
        return login;
    }
    if (bytes[0] != kLoginVersion) {
        login.reading = Reading::kMalformed;
        return login;
    }
    if (bytes.size() < 2) {
        return login;
    }
    const std::size_t userLength = Byte(bytes, 1);
    if (bytes.size() < 3 + userLength) {
        return login;
    }
    const std::size_t passwordLength = Byte(bytes, 2 + userLength);
    if (bytes.size() < 3 + userLength + passwordLength) {
        return login;
    }
    login.reading = Reading::kComplete;
    login.length = 3 + userLength + passwordLength;
    login.user = bytes.substr(2, userLength);
    login.password = bytes.substr(3 + userLength, passwordLength);
    return login;
}

Request ReadRequest(std::string_view bytes) {
    Request request;
    if (bytes.empty()) {
        return request;
    }
    if (bytes[0] != kVersion) {
        request.reading = Reading::kMalformed;
        return request;
    }
    if (bytes.size() < 5) {
        return request;
    }
    std::size_t addressLength = 0;
    switch (Byte(bytes, 3)) {
    case kIpv4:
        addressLength = 4;
        break;
    case kIpv6:
        addressLength = 16;
        break;
    case kName:
        addressLength = 1 + Byte(bytes, 4);
        break;
    default:
        // Its length cannot be known: the request ends here, answered with reply 8.
        request.reading = Reading::kComplete;
        request.length = bytes.size();
        request.command = Byte(bytes, 1);
        request.addressKnown = false;
        return request;
    }
    if (bytes.size() < 4 + addressLength + 2) {
        return request;
    }
    request.reading = Reading::kComplete;
    request.length = 4 + addressLength + 2;
    request.command = Byte(bytes, 1);
    const std::string_view address = bytes.substr(4, addressLength);
    request.destination.host = Byte(bytes, 3) == kName
                                   ? std::string(address.substr(1))
                                   : AddressText(address, Byte(bytes, 3) == kIpv6);
    request.destination.port = static_cast<std::uint16_t>((Byte(bytes, 4 + addressLength) << 8) |
                                                          Byte(bytes, 5 + addressLength));
    return request;
}

std::string MethodReply(int method) {
    return std::string{kVersion, static_cast<char>(method)};
}

std::string LoginReply(bool accepted) {
    return std::string{kLoginVersion, static_cast<char>(accepted ? 0 : 1)};
}

std::string ConnectReply(int code) {
    return std::string{kVersion, static_cast<char>(code), 0, kIpv4, 0, 0, 0, 0, 0, 0};
}

} // namespace pv::serve::socks5
