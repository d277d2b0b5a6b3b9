/*
 * Drives one client connection. It reads the first bytes and picks the protocol from the first
 * byte: 4 gets a SOCKS4 rejection, 5 goes to SOCKS5, and anything else goes to HTTP. Each request
 * has a record: StartRecord resets it and takes byte baselines, Taken fills in the upstream that
 * served it, and FinishRecord charges that upstream's bytes to its proxy. FinishRecord counts and
 * logs the request only when one was read. Metric gauges for client connections and tunnels are
 * raised on entry and lowered on exit.
 */
#include "serve/gateway_session.h"

#include "serve/http_exchange.h"
#include "serve/tunnel_relay.h"

namespace pv::serve {

namespace {

constexpr std::chrono::milliseconds kLingerTime{1000};
// 4 << 20 is 4194304 bytes, the most EndClient drains from a lingering client.
constexpr std::size_t kMostDrainedBytes = 4 << 20;

// Built outside the coroutines (GCC 12 cannot keep a braced list in one).
std::string Socks4Rejection() {
    return std::string{0, 91, 0, 0, 0, 0, 0, 0};
}

std::string TextAnswer(int status, std::string_view text, std::string_view extraHeaders = {}) {
    // A newline is appended to the body, so "no way" is sent as "no way\n".
    return HttpAnswer(status, "text/plain; charset=utf-8", std::string(text) + "\n", extraHeaders);
}

} // namespace

GatewaySession::GatewaySession(GatewayShared& shared, std::shared_ptr<server::Connection> client)
    : shared_(shared)
    , options_(shared.options)
    , client_(std::move(client))
    , started_(std::chrono::steady_clock::now()) {
    if (options_.metrics != nullptr) {
        options_.metrics->clientConnections.Add(1);
    }
}

GatewaySession::~GatewaySession() {
    if (options_.metrics != nullptr) {
        options_.metrics->clientConnections.Add(-1);
    }
}

asio::awaitable<void> GatewaySession::Run() {
    std::string received;
    // Zero means the client sent nothing before closing, so there is nothing to record.
    const std::size_t got = co_await client_->ReadInto(received, server::kMaxHeadBytes);
    if (got == 0) {
        co_return;
    }
    // Taken once per connection, because every record on it reuses this address.
    clientAddress_ = ClientAddress();
    if (received[0] == 4) {
        // SOCKS4 is not spoken here: its "request rejected", rather than silence.
        co_await Answer(Socks4Rejection());
    } else if (received[0] == 5) {
        // Only the SOCKS5 path records here; Http records its own requests, one by one.
        StartRecord();
        co_await Socks5(std::move(received));
        FinishRecord();
    } else {
        co_await Http(std::move(received));
    }
}

asio::awaitable<bool> GatewaySession::Answer(std::string bytes) {
    const bool sent = co_await client_->WriteAll(bytes);
    co_return sent;
}

asio::awaitable<void> GatewaySession::Refuse(int status, std::string text, std::string extra,
                                             int tries) {
    record_.status = status;
    record_.tries = tries;
    client_->SetEvictable(false);
    // Every refusal carries the try count, which is 0 when no upstream was tried.
    extra += "X-Proxy-Tries: " + std::to_string(tries) + "\r\n";
    const std::string answer = TextAnswer(status, text, extra);
    const bool sent = co_await client_->WriteAll(answer);
    if (sent) {
        co_await EndClient();
    }
}

asio::awaitable<void> GatewaySession::EndClient(bool saidClose) {
    // A client that asked to close and sent nothing more is closed at once; any other client
    // lingers so the answer is not lost to a reset.
    if (saidClose) {
        client_->Close();
        co_return;
    }
    co_await client_->Linger(kLingerTime, kMostDrainedBytes);
}

bool GatewaySession::RefusesLocal(const std::string& host) const {
    return options_.refuseLocalDestinations && gateway::IsLocalDestination(host);
}

void GatewaySession::Taken(const OpenedWay& way, int status) {
    upstream_ = way.upstream;
    upstreamId_ = way.proxyId;
    record_.outcome = RequestOutcome::kServed;
    record_.upstream = way.hostPort;
    record_.tries = way.tries;
    record_.banned = way.banned;
    record_.addedSeconds = way.addedSeconds;
    // For SOCKS5 the status keeps the reply code set by SocksReply, and status 0 leaves it
    // unchanged.
    if (record_.kind != InboundKind::kSocks5 && status != 0) {
        record_.status = status;
    }
}

asio::awaitable<void> GatewaySession::Relay(OpenedWay& way) {
    if (options_.metrics != nullptr) {
        options_.metrics->tunnels.Add(1);
    }
    co_await RelayBothWays(*client_, *way.upstream, options_.idleTimeout, options_.tunnelCopy,
                           shared_.scratch);
    if (options_.metrics != nullptr) {
        options_.metrics->tunnels.Add(-1);
    }
}

void GatewaySession::StartRecord() {
    record_ = GatewayRecord{};
    record_.atMs = shared_.live.Now();
    record_.client = clientAddress_;
    recorded_ = false;
    started_ = std::chrono::steady_clock::now();
    // Byte counts are per request: a client read 500 bytes before this request and 1200 after it
    // gives 700 received.
    clientReadAtStart_ = client_->BytesRead();
    clientWrittenAtStart_ = client_->BytesWritten();
}

void GatewaySession::CountUpstreamBytes() {
    if (!upstream_) {
        return;
    }
    pool::TrafficFigures carried;
    carried.bytesIn = static_cast<std::int64_t>(upstream_->ReadSinceTaken());
    carried.bytesOut = static_cast<std::int64_t>(upstream_->WrittenSinceTaken());
    shared_.live.CountTraffic(upstreamId_, carried);
    // The reset stops a later FinishRecord from charging the same bytes twice.
    upstream_.reset();
}

void GatewaySession::FinishRecord() {
    // Upstream traffic is charged to the proxy even when nothing is counted or logged.
    CountUpstreamBytes();
    if (!recorded_ || (options_.metrics == nullptr && options_.accessLog == nullptr)) {
        recorded_ = false;
        return;
    }
    // Cleared before recording, so the next request on the connection starts unrecorded.
    recorded_ = false;
    record_.receivedBytes = client_->BytesRead() - clientReadAtStart_;
    record_.sentBytes = client_->BytesWritten() - clientWrittenAtStart_;
    record_.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
    if (options_.metrics != nullptr) {
        CountRecord(*options_.metrics, record_, shared_.live.Now());
    }
    if (options_.accessLog != nullptr) {
        options_.accessLog->Write(AccessLogLine(record_));
    }
}

std::string GatewaySession::ClientAddress() const {
    return pool::HostPortText(client_->PeerAddress(), std::to_string(client_->PeerPort()));
}

} // namespace pv::serve
