/*
 * Serves the pool's HTTP API one request per connection: each accepted connection runs a Session
 * coroutine that reads one request under a body limit and the head timeout, picks an answer,
 * writes it and returns. The answer is chosen in a fixed order: a refusal from the reader first,
 * then a dashboard file, which needs no key, then the key check, and only then AnswerApiRequest
 * over one snapshot of the live set. The TcpServer is built in the constructor with a handler that
 * captures this, so every session reads options_, live_ and random_ through the ApiServer.
 */
#include "serve/api_server.h"

#include "serve/api_answers.h"
#include "serve/dashboard_files.h"
#include "serve/http_exchange.h"
#include "serve/http_query.h"
#include "server/tcp_server.h"
#include "text/ascii.h"

#include <openssl/crypto.h>

namespace pv::serve {

namespace {

// A report is a line of JSON: more is no report.
constexpr std::size_t kMostBody = 64 * 1024;
// How long a refused connection is read and discarded after its answer, so the client's unsent
// body does not reset the connection before the answer arrives.
constexpr std::chrono::milliseconds kLingerTime{1000};
// Cap on the bytes drained during that linger: 4 << 20 is 4,194,304 bytes.
constexpr std::size_t kMostDrainedBytes = 4 << 20;

// Whether the request carries the key, compared in a time that does not tell how much of it
// matched.
bool Authorized(const server::RequestHead& request, const std::string& key) {
    // An empty key turns the check off, so every request passes.
    if (key.empty()) {
        return true;
    }
    const std::optional<std::string_view> given = HeaderValue(request, "Authorization");
    constexpr std::string_view kScheme = "Bearer ";
    // The length test comes before the byte compare so that CRYPTO_memcmp reads exactly key.size()
    // bytes on both sides. For example, key "abc" needs a header of exactly 10 characters, "Bearer
    // abc". The scheme word is matched without case, the key exactly.
    if (!given || given->size() != kScheme.size() + key.size() ||
        !text::EqualsIgnoringAsciiCase(given->substr(0, kScheme.size()), kScheme)) {
        return false;
    }
    return CRYPTO_memcmp(given->data() + kScheme.size(), key.data(), key.size()) == 0;
}

// The dashboard's file a GET asks for; it needs no key, since it holds no figure of the pool.
std::optional<ApiAnswer> DashboardAnswer(const server::RequestHead& request, bool metricsOnly) {
    // A metrics-only port serves no dashboard. Methods other than GET and HEAD fall through to the
    // key check and the API.
    if (metricsOnly || (request.method != "GET" && request.method != "HEAD")) {
        return std::nullopt;
    }
    // A target that does not parse, or a path with no dashboard file, yields nullopt, so the
    // caller goes on to the key check.
    const std::optional<RequestTarget> target = ReadRequestTarget(request.target);
    if (!target) {
        return std::nullopt;
    }
    const std::optional<DashboardFile> file = DashboardFileAt(target->path);
    if (!file) {
        return std::nullopt;
    }
    // "no-cache" makes caches revalidate before reusing the file.
    return ApiAnswer{.status = 200,
                     .contentType = std::string(file->contentType),
                     .body = std::string(file->bytes),
                     .extraHeaders = "Cache-Control: no-cache\r\n"};
}

} // namespace

class ApiServer::Session {
public:
    static asio::awaitable<void> Run(ApiServer& api,
                                     std::shared_ptr<server::Connection> connection) {
        // No request means there is nothing to answer, so the session ends without writing
        // anything.
        std::optional<HttpRequest> request =
            co_await ReadHttpRequest(*connection, kMostBody, api.options_.headTimeout, {});
        if (!request) {
            co_return;
        }
        ApiAnswer answer;
        // A nonzero refusal is a status the reader chose. It is answered as it stands, with a JSON
        // error, before any dashboard or key check.
        if (request->refusal != 0) {
            answer.status = request->refusal;
            answer.body = JsonError(ReasonPhrase(request->refusal));
        } else if (std::optional<ApiAnswer> file =
                       DashboardAnswer(request->head.request, api.options_.metricsOnly)) {
            answer = std::move(*file);
        } else if (!Authorized(request->head.request, api.options_.key)) {
            answer.status = 401;
            answer.body = JsonError("this API needs its key: Authorization: Bearer KEY");
            answer.extraHeaders = "WWW-Authenticate: Bearer\r\n";
        } else {
            // The live set, top traffic and history are each taken once and held here, so the
            // shared pointers keep them alive while AnswerApiRequest reads them through references
            // and the raw .get() pointers.
            const std::shared_ptr<const LiveSet> live = api.live_.Current();
            const auto topTraffic = api.live_.TopTraffic();
            const auto history = api.live_.History();
            // Served results go back to the live set source through api, which every session
            // shares.
            const std::function<bool(pool::ServedResult)> record =
                [&api](pool::ServedResult result) { return api.live_.Record(std::move(result)); };
            answer = AnswerApiRequest(request->head.request, request->body,
                                      ApiContext{.live = *live,
                                                 .nowMs = api.live_.Now(),
                                                 .random = api.random_,
                                                 .record = record,
                                                 .bans = api.live_.Bans(),
                                                 .storeError = api.live_.LastError(),
                                                 .stale = api.live_.Stale(),
                                                 .staleReason = api.live_.StaleReason(),
                                                 .metrics = api.options_.metrics,
                                                 .metricsOnly = api.options_.metricsOnly,
                                                 .gateway = api.options_.gateway,
                                                 .topTraffic = topTraffic.get(),
                                                 .history = history.get()});
        }
        std::string bytes =
            HttpAnswer(answer.status, answer.contentType, answer.body, answer.extraHeaders);
        // A HEAD answer is framed with the full body, so its headers match a GET's; the body is
        // then cut off the tail. For example, a 2,000-byte dashboard file over HEAD sends the
        // framing alone. Refused answers keep their body.
        if (request->refusal == 0 && request->head.request.method == "HEAD") {
            bytes.resize(bytes.size() - answer.body.size());
        }
        // The write gets its own deadline, separate from the head timeout used while reading.
        connection->SetDeadline(api.options_.writeTimeout);
        const bool sent = co_await connection->WriteAll(bytes);
        // If the write failed there is no answer left to protect, so the connection is not
        // lingered on.
        if (!sent) {
            co_return;
        }
        // A refused request the client may still be sending: read before the close, so
        // that the close does not reset the connection before the answer is read.
        if (request->refusal != 0) {
            co_await connection->Linger(kLingerTime, kMostDrainedBytes);
        }
    }
};

// random_ is seeded once here. The server is built from options_, not from the moved-from options,
// which works because options_ is declared before server_.
ApiServer::ApiServer(ApiServerOptions options, LiveSetSource& live)
    : options_(std::move(options))
    , live_(live)
    , random_(std::random_device{}())
    , server_(std::make_unique<server::TcpServer>(
          options_.listen,
          server::ServerLimits{.maxConnections = options_.maxConnections,
                               .firstBytesTimeout = options_.headTimeout},
          [this](std::shared_ptr<server::Connection> connection) {
              // Each accepted connection gets its own Session coroutine.
              return Session::Run(*this, std::move(connection));
          },
          "API")) {}

ApiServer::~ApiServer() = default;

} // namespace pv::serve
