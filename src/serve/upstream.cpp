/*
 * Opens a connection to an upstream proxy and then, over it, a tunnel to a destination host and
 * port. Connect reads the proxy's port, dials an address literal directly or resolves a name
 * first, turns on no-delay and non-blocking mode, and for an https proxy runs a TLS client
 * handshake with the name sent as SNI. OpenTunnel must follow a Connect that carried: SOCKS4 and
 * SOCKS4a go to Socks4, SOCKS5 and SOCKS5h go to Socks5, and every other protocol sends an HTTP
 * CONNECT and reads the answer's head. Each failure comes back as an UpstreamFailed outcome, and
 * Silent uses the socket's TimedOut to tell a passed deadline from a proxy that closed.
 */
#include "serve/upstream.h"

#include "serve/proxy_handshakes.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>

namespace pv::serve {

namespace {

// Limit on the size of a CONNECT answer's head. A proxy that sends this many bytes without a blank
// line is treated as not answering in HTTP.
constexpr std::size_t kMostAnswerHead = 16 * 1024;

// Strips the brackets from an IPv6 literal, so "[::1]" becomes "::1", which can then be parsed as
// an address or resolved. The check is size > 2, so "[]" is returned unchanged.
std::string Unbracketed(const std::string& host) {
    return host.size() > 2 && host.front() == '[' && host.back() == ']'
               ? host.substr(1, host.size() - 2)
               : host;
}

} // namespace

// The socket starts unconnected on `executor`. The TLS context is held only by reference, so it
// must outlive this Upstream.
Upstream::Upstream(const asio::any_io_executor& executor, asio::ssl::context& tls)
    : StreamSocket(asio::ip::tcp::socket(executor))
    , tlsContext_(tls) {}

asio::awaitable<UpstreamOutcome> Upstream::Connect(const LiveProxy& proxy) {
    asio::error_code error;
    std::uint16_t port = 0;
    // from_chars has to consume the whole string. For example, "8080x" stops at 'x' and fails the
    // end check, "70000" overflows uint16_t and gives result_out_of_range, and an empty port gives
    // invalid_argument.
    const auto [end, parse] =
        std::from_chars(proxy.port.data(), proxy.port.data() + proxy.port.size(), port);
    if (parse != std::errc() || end != proxy.port.data() + proxy.port.size()) {
        co_return UpstreamFailed(UpstreamStop::kUnreachable, "the proxy's port cannot be read");
    }
    const std::string host = Unbracketed(proxy.host);
    if (handshakes::IsAddressLiteral(host)) {
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), port);
        co_await Socket().async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
    } else {
        asio::ip::tcp::resolver resolver(Socket().get_executor());
        const std::string service = std::to_string(port);
        const auto endpoints = co_await resolver.async_resolve(
            host, service, asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_return UpstreamFailed(UpstreamStop::kUnreachable,
                                     "the proxy's host cannot be found");
        }
        // asio::async_connect tries each resolved endpoint in turn until one accepts. If none
        // accepts, `error` holds the last failure.
        co_await asio::async_connect(Socket(), endpoints,
                                     asio::redirect_error(asio::use_awaitable, error));
    }
    if (error) {
        // TimedOut is checked first, so an error that came with the deadline is reported as
        // kTimedOut rather than as unreachable.
        if (TimedOut()) {
            co_return UpstreamFailed(UpstreamStop::kTimedOut, "connect timed out");
        }
        co_return UpstreamFailed(UpstreamStop::kUnreachable,
                                 error == asio::error::connection_refused
                                     ? "connection refused"
                                     : "cannot connect: " + error.message());
    }
    // A failure to turn off Nagle's delay is not treated as a connect failure. `error` is not read
    // again until the TLS handshake sets it.
    Socket().set_option(asio::ip::tcp::no_delay(true), error);
    SetNonBlocking();
    if (proxy.protocol == proxylist::ProxyProtocol::kHttps) {
        asio::ssl::stream<asio::ip::tcp::socket&>& tls = StartTls(tlsContext_);
        // SNI is set only for names, because an IP literal is not a valid SNI host name. `host`
        // lives until the coroutine ends, so its c_str stays valid through the handshake.
        if (!handshakes::IsAddressLiteral(host)) {
            // SSL_set_tlsext_host_name, spelled without the macro's cast.
            SSL_ctrl(tls.native_handle(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(host.c_str()));
        }
        co_await tls.async_handshake(asio::ssl::stream_base::client,
                                     asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            co_return TimedOut()
                ? UpstreamFailed(UpstreamStop::kTimedOut, "TLS handshake timed out")
                : UpstreamFailed(UpstreamStop::kTls, "TLS handshake failed");
        }
    }
    co_return UpstreamOutcome{};
}

// GCC 12 loses temporaries that live across a co_await inside a larger expression: each
// co_await below stands in a statement of its own, its arguments in named variables.
asio::awaitable<UpstreamOutcome> Upstream::OpenTunnel(const LiveProxy& proxy,
                                                      const std::string& host, std::uint16_t port,
                                                      std::string& early) {
    using proxylist::ProxyProtocol;
    if (proxy.protocol == ProxyProtocol::kSocks4 || proxy.protocol == ProxyProtocol::kSocks4a) {
        UpstreamOutcome outcome =
            co_await Socks4(proxy, host, port, proxy.protocol == ProxyProtocol::kSocks4a);
        co_return outcome;
    }
    if (proxy.protocol == ProxyProtocol::kSocks5 || proxy.protocol == ProxyProtocol::kSocks5h) {
        UpstreamOutcome outcome = co_await Socks5(proxy, host, port);
        co_return outcome;
    }
    // Every protocol that is not SOCKS, meaning http and https proxies, asks for the tunnel with
    // an HTTP CONNECT.
    const std::string request = handshakes::ConnectRequest(host, port, proxy.user, proxy.password);
    const bool sent = co_await WriteAll(request);
    if (!sent) {
        co_return Silent("CONNECT timed out", "the proxy closed the connection");
    }
    std::string answer;
    std::size_t end = std::string::npos;
    // Reads until the head's blank line appears. Each read asks for at most the room left under
    // kMostAnswerHead. Once `answer` holds 16384 bytes without "\r\n\r\n", the check at the top of
    // the loop ends the handshake as kProtocol.
    while ((end = answer.find("\r\n\r\n")) == std::string::npos) {
        if (answer.size() >= kMostAnswerHead) {
            co_return UpstreamFailed(UpstreamStop::kProtocol, "no answer to CONNECT");
        }
        const std::size_t got = co_await ReadExpected(answer, kMostAnswerHead - answer.size());
        // A read of zero bytes means the proxy closed or the deadline passed, and Silent tells the
        // two apart.
        if (got == 0) {
            co_return Silent("CONNECT timed out", "no answer to CONNECT");
        }
    }
    const std::optional<int> status = handshakes::StatusOfHead(answer);
    if (!status) {
        co_return UpstreamFailed(UpstreamStop::kProtocol, "an answer to CONNECT that is not HTTP");
    }
    // Only a 2xx status opens the tunnel. A status such as 407 or 502 keeps its code in the
    // outcome, so BlameFor can decide whom it counts against.
    if (*status < 200 || *status > 299) {
        co_return UpstreamFailed(UpstreamStop::kHttpStatus,
                                 "CONNECT answered " + std::to_string(*status), *status);
    }
    // Bytes past the head's "\r\n\r\n" already belong to the tunnel, so they go to the caller
    // instead of being lost. For example, "HTTP/1.1 200 OK\r\n\r\nab" leaves "ab" in `early`.
    early = answer.substr(end + 4);
    co_return UpstreamOutcome{};
}

asio::awaitable<UpstreamOutcome> Upstream::Socks4(const LiveProxy& proxy, const std::string& host,
                                                  std::uint16_t port, bool byName) {
    // SOCKS4a sends the name to the proxy as it is. For plain SOCKS4, only the first IPv4 address
    // found is used.
    std::string target = host;
    if (!byName && !handshakes::IsAddressLiteral(host)) {
        // SOCKS4 carries an IPv4 address: the name is looked up here.
        asio::error_code error;
        asio::ip::tcp::resolver resolver(Socket().get_executor());
        const auto found = co_await resolver.async_resolve(
            asio::ip::tcp::v4(), host, "0", asio::redirect_error(asio::use_awaitable, error));
        // When the name cannot be looked up here, the outcome is kDestinationName, so BlameFor
        // counts it against the destination rather than the proxy.
        if (error || found.empty()) {
            co_return UpstreamFailed(UpstreamStop::kDestinationName,
                                     "the page's host cannot be found");
        }
        target = found.begin()->endpoint().address().to_string();
    }
    const std::string request = handshakes::Socks4Request(target, port, proxy.user, byName);
    const bool sent = co_await WriteAll(request);
    if (!sent) {
        co_return Silent("SOCKS4 timed out", "the proxy closed the connection");
    }
    std::string answer;
    // The SOCKS4 reply is always 8 bytes, and its first byte must be 0.
    const bool answered = co_await ReadExactly(answer, 8);
    if (!answered) {
        co_return Silent("SOCKS4 timed out", "no answer to SOCKS4");
    }
    if (answer[0] != 0) {
        co_return UpstreamFailed(UpstreamStop::kProtocol, "an answer that is not SOCKS4");
    }
    if (!handshakes::Socks4Granted(answer)) {
        // The byte is cast to unsigned char so that codes above 127, such as 91, read as 0–255 and
        // not as negative values.
        const int code = static_cast<unsigned char>(answer[1]);
        co_return UpstreamFailed(UpstreamStop::kSocks4Reply,
                                 "SOCKS4 request refused (" + std::to_string(code) + ")", code);
    }
    co_return UpstreamOutcome{};
}

asio::awaitable<UpstreamOutcome> Upstream::Socks5(const LiveProxy& proxy, const std::string& host,
                                                  std::uint16_t port) {
    // A login is offered when either the user or the password is set.
    const bool login = !proxy.user.empty() || !proxy.password.empty();
    std::string target = host;
    // Plain SOCKS5 resolves the name here and sends the address. SOCKS5h, and any address literal,
    // send `target` unchanged.
    if (proxy.protocol == proxylist::ProxyProtocol::kSocks5 &&
        !handshakes::IsAddressLiteral(host)) {
        asio::error_code error;
        asio::ip::tcp::resolver resolver(Socket().get_executor());
        const auto found = co_await resolver.async_resolve(
            host, "0", asio::redirect_error(asio::use_awaitable, error));
        if (error || found.empty()) {
            co_return UpstreamFailed(UpstreamStop::kDestinationName,
                                     "the page's host cannot be found");
        }
        target = found.begin()->endpoint().address().to_string();
    }
    // The CONNECT request is built before any byte is sent, so a name that cannot be encoded fails
    // without contacting the proxy.
    const std::optional<std::string> connect = handshakes::Socks5Connect(target, port);
    if (!connect) {
        co_return UpstreamFailed(UpstreamStop::kDestinationName,
                                 "the page's host name is too long for SOCKS5");
    }
    const std::string greeting = handshakes::Socks5Greeting(login);
    bool ok = co_await WriteAll(greeting);
    std::string answer;
    if (ok) {
        ok = co_await ReadExactly(answer, 2);
    }
    // answer[0] is read only when `ok` is true, and in that case ReadExactly has guaranteed 2
    // bytes. A version byte other than 5 is handled the same way as no answer.
    if (!ok || answer[0] != 5) {
        co_return Silent("SOCKS5 timed out", "no SOCKS5 answer");
    }
    // The proxy's method choice 2 is followed only when a login was offered. Any other nonzero
    // choice, including 2 when no login was offered, is refused.
    if (answer[1] == 2 && login) {
        const std::optional<std::string> credentials =
            handshakes::Socks5Login(proxy.user, proxy.password);
        if (!credentials) {
            co_return UpstreamFailed(UpstreamStop::kLoginRefused, "a login too long for SOCKS5");
        }
        answer.clear();
        ok = co_await WriteAll(*credentials);
        if (ok) {
            ok = co_await ReadExactly(answer, 2);
        }
        if (!ok) {
            co_return Silent("SOCKS5 timed out", "SOCKS5 login failed");
        }
        // The second byte of the login reply is 0 only when the login was accepted.
        if (answer[1] != 0) {
            co_return UpstreamFailed(UpstreamStop::kLoginRefused, "SOCKS5 login refused");
        }
    } else if (answer[1] != 0) {
        co_return UpstreamFailed(UpstreamStop::kLoginRefused, "SOCKS5 authentication refused");
    }
    answer.clear();
    ok = co_await WriteAll(*connect);
    if (ok) {
        // The reply is read in two steps. First come 5 bytes, which Socks5ReplyLength uses to work
        // out the reply's full size, with 0 meaning it cannot be read. Because ReadExactly counts
        // the whole of `answer`, `length` includes the 5 bytes already read.
        ok = co_await ReadExactly(answer, 5);
    }
    if (!ok) {
        co_return Silent("SOCKS5 timed out", "no answer to SOCKS5 CONNECT");
    }
    const std::size_t length = handshakes::Socks5ReplyLength(answer);
    if (length == 0) {
        co_return UpstreamFailed(UpstreamStop::kProtocol, "a SOCKS5 answer that cannot be read");
    }
    ok = co_await ReadExactly(answer, length);
    if (!ok) {
        co_return Silent("SOCKS5 timed out", "a SOCKS5 answer cut short");
    }
    // The reply code is kept in the outcome, so BlameFor can separate destination failures 3–6
    // from the proxy's own codes.
    if (answer[1] != 0) {
        const int code = static_cast<unsigned char>(answer[1]);
        co_return UpstreamFailed(UpstreamStop::kSocks5Reply,
                                 "SOCKS5 CONNECT refused (" + std::to_string(code) + ")", code);
    }
    co_return UpstreamOutcome{};
}

// The same closing rule is used for every handshake step. Only the two messages change from step
// to step.
UpstreamOutcome Upstream::Silent(std::string_view timedOut, std::string_view closed) const {
    return TimedOut() ? UpstreamFailed(UpstreamStop::kTimedOut, std::string(timedOut))
                      : UpstreamFailed(UpstreamStop::kProtocol, std::string(closed));
}

// `count` is the size `into` must reach, and bytes already in it count toward that size. Each read
// asks only for what is missing, so no byte past the reply is taken from the socket. The function
// returns false on the first read of zero bytes.
asio::awaitable<bool> Upstream::ReadExactly(std::string& into, std::size_t count) {
    while (into.size() < count) {
        const std::size_t got = co_await ReadExpected(into, count - into.size());
        if (got == 0) {
            co_return false;
        }
    }
    co_return true;
}

} // namespace pv::serve
