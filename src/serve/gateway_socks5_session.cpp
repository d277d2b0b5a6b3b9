#include "serve/gateway_session.h"
#include "serve/socks5_requests.h"

#include <algorithm>

namespace pv::serve {

namespace {

// The longest SOCKS5 message: a login of a 255-byte user and password.
constexpr std::size_t kMostSocksMessage = 3 + 255 + 255;

} // namespace

// Whether a login whose choices are refused is still one of the file's: its refusal
// then waits for the request, where SOCKS5 can say it.
bool GatewaySession::LoginOfAnyChoices(const std::string& user, const std::string& password) const {
    return std::any_of(options_.logins.begin(), options_.logins.end(), [&](const auto& login) {
        return (user == login.first || user.starts_with(login.first + "-")) &&
               gateway::LoginMatches(options_.logins, login.first, password);
    });
}

// Each co_await stands in a statement of its own (see Upstream::OpenTunnel).
asio::awaitable<void> GatewaySession::Socks5(std::string received) {
    record_.kind = InboundKind::kSocks5;
    socks5::Greeting greeting;
    bool ok = co_await ReadSocks(received, greeting, socks5::ReadGreeting);
    if (!ok) {
        co_return;
    }
    recorded_ = true;
    received.erase(0, greeting.length);
    gateway::ClientChoices choices;
    // Why the choices of the login cannot be met: told in the reply to the request.
    std::string refusedChoice;
    if (greeting.offersLogin) {
        ok = co_await Answer(socks5::MethodReply(2));
        socks5::Login login;
        if (ok) {
            ok = co_await ReadSocks(received, login, socks5::ReadLogin);
        }
        if (!ok) {
            co_return;
        }
        received.erase(0, login.length);
        auto chosen = gateway::ReadLoginChoices(login.user, options_.logins, options_.profiles);
        if (std::string* refusal = std::get_if<std::string>(&chosen)) {
            refusedChoice = std::move(*refusal);
        } else {
            choices = std::move(std::get<gateway::ClientChoices>(chosen));
        }
        const bool accepted =
            options_.logins.empty() ||
            (refusedChoice.empty() &&
             gateway::LoginMatches(options_.logins, choices.login, login.password)) ||
            (!refusedChoice.empty() && LoginOfAnyChoices(login.user, login.password));
        ok = co_await Answer(socks5::LoginReply(accepted));
        if (!ok || !accepted) {
            co_return;
        }
    } else if (!greeting.offersNone || !options_.logins.empty()) {
        co_await Answer(socks5::MethodReply(0xFF));
        co_return;
    } else {
        ok = co_await Answer(socks5::MethodReply(0));
        if (!ok) {
            co_return;
        }
    }
    socks5::Request request;
    ok = co_await ReadSocks(received, request, socks5::ReadRequest);
    if (!ok) {
        co_return;
    }
    received.erase(0, request.length);
    record_.host = request.destination.host;
    record_.port = request.destination.port;
    const int refusal = !request.addressKnown                                   ? 8
                        : request.command != 1                                  ? 7
                        : !gateway::IsDestinationHost(request.destination.host) ? 4
                        : RefusesLocal(request.destination.host)                ? 2
                        : !refusedChoice.empty()                                ? 2
                                                                                : 0;
    // 8: address type not supported; 7: only CONNECT; 4: no such name can be reached; 2:
    // not allowed by the ruleset (nor by the login's choices).
    if (refusal != 0) {
        co_await SocksReply(refusal);
        co_return;
    }
    if (!choices.bannedHost.empty()) {
        shared_.tries.ReportBanned(choices.session, choices.bannedHost);
    }
    auto opened = co_await shared_.tries.Open(*client_, request.destination, choices, nullptr);
    if (const NoWay* failure = std::get_if<NoWay>(&opened)) {
        record_.outcome = RequestOutcome::kFailed;
        record_.tries = failure->tries;
        co_await SocksReply(failure->socksCode);
        co_return;
    }
    OpenedWay& way = std::get<OpenedWay>(opened);
    Taken(way, 0);
    client_->SetDeadline(options_.idleTimeout);
    ok = co_await SocksReply(0);
    if (ok && !way.early.empty()) {
        ok = co_await client_->WriteAll(way.early);
    }
    if (ok && !received.empty()) {
        ok = co_await way.upstream->WriteAll(received);
    }
    if (!ok) {
        way.upstream->Close();
        co_return;
    }
    co_await Relay(way);
}

// Reads until `read` finds a whole message at the start of `received`; false when the
// client went first, sent what can be no such message, or sent more than one may take.
template <typename Message>
asio::awaitable<bool> GatewaySession::ReadSocks(std::string& received, Message& message,
                                                Message (*read)(std::string_view)) {
    for (;;) {
        message = read(received);
        if (message.reading != socks5::Reading::kIncomplete) {
            co_return message.reading == socks5::Reading::kComplete;
        }
        if (received.size() >= kMostSocksMessage) {
            co_return false;
        }
        const std::size_t got =
            co_await client_->ReadInto(received, kMostSocksMessage - received.size());
        if (got == 0) {
            co_return false;
        }
    }
}

asio::awaitable<bool> GatewaySession::SocksReply(int code) {
    record_.status = code;
    client_->SetEvictable(false);
    const std::string answer = socks5::ConnectReply(code);
    const bool sent = co_await client_->WriteAll(answer);
    co_return sent;
}

} // namespace pv::serve
