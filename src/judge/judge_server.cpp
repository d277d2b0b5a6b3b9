#include "judge/judge_server.h"

#include "judge/judge_echo.h"
#include "server/http_answer.h"
#include "server/http_head.h"
#include "server/tcp_server.h"

#include <asio/post.hpp>

namespace pv::judge {

namespace {

// How long, and how much, a refused client's further bytes are read and dropped before its
// connection closes.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kMostDrainedBytes = 4 << 20;

std::string Response(int status, std::string_view body, bool withBody) {
    std::string response = server::HttpAnswer(status, "text/plain; charset=utf-8", body,
                                              status == 405 ? "Allow: GET, HEAD\r\n" : "");
    if (!withBody) {
        response.resize(response.size() - body.size());
    }
    return response;
}

} // namespace

// One client: its head read within the time and size limits, its answer, its log line.
class JudgeServer::Session {
public:
    static asio::awaitable<void> Run(JudgeServer& judge,
                                     std::shared_ptr<server::Connection> connection) {
        // The head time-out runs from the connection's start, set by the server.
        std::string received;
        std::size_t scanned = 0;
        for (;;) {
            const std::size_t got =
                co_await connection->ReadInto(received, server::kMaxHeadBytes - received.size());
            if (got == 0) {
                co_return;
            }
            if (server::FindHeadEnd(received, scanned) != std::string::npos ||
                received.size() >= server::kMaxHeadBytes) {
                break;
            }
            scanned = received.size();
        }
        connection->SetEvictable(false);
        const server::HeadReading reading = server::ReadRequestHead(received);
        std::string().swap(received);
        int status = 200;
        std::string body;
        switch (reading.status) {
        case server::HeadStatus::kComplete:
            if (reading.request.method == "GET" || reading.request.method == "HEAD") {
                body = JudgeEchoPage(reading.request, connection->PeerAddress(),
                                     connection->PeerPort());
            } else {
                status = 405;
                body = "Only GET and HEAD are answered.\n";
            }
            break;
        case server::HeadStatus::kIncomplete: // cannot be: the head ended or filled the limit
        case server::HeadStatus::kMalformed:
            status = 400;
            body = "Malformed request.\n";
            break;
        case server::HeadStatus::kTooLarge:
            status = 431;
            body = "Request head too large.\n";
            break;
        }
        const bool withBody =
            !(reading.status == server::HeadStatus::kComplete && reading.request.method == "HEAD");
        Log(judge, *connection, reading, status, withBody ? body.size() : 0);
        connection->SetDeadline(judge.options_.writeTimeout);
        const std::string response = Response(status, body, withBody);
        const bool sent = co_await connection->WriteAll(response);
        if (!sent) {
            co_return;
        }
        // A refused head the client may still be sending: read it before closing, so that
        // the close does not reset the connection before the client has read the answer.
        if (reading.status != server::HeadStatus::kComplete) {
            co_await connection->Linger(kLingerTime, kMostDrainedBytes);
        }
    }

private:
    // Lines gather while the loop is busy and are written together once it has a moment.
    static void Log(JudgeServer& judge, const server::Connection& connection,
                    const server::HeadReading& reading, int status, std::size_t bytes) {
        if (judge.log_ == nullptr) {
            return;
        }
        std::string& buffer = judge.logBuffer_;
        if (buffer.empty()) {
            asio::post(judge.server_->Context(), [&judge] {
                *judge.log_ << judge.logBuffer_ << std::flush;
                judge.logBuffer_.clear();
            });
        }
        buffer.append(connection.PeerAddress()).append(" \"");
        if (reading.status == server::HeadStatus::kComplete) {
            buffer.append(reading.request.method)
                .append(" ")
                .append(reading.request.target)
                .append(" ")
                .append(reading.request.version);
        } else {
            buffer.append("-");
        }
        buffer.append("\" ")
            .append(std::to_string(status))
            .append(" ")
            .append(std::to_string(bytes))
            .append("\n");
    }
};

JudgeServer::JudgeServer(JudgeServerOptions options, std::ostream* log)
    : options_(std::move(options))
    , log_(log)
    , server_(std::make_unique<server::TcpServer>(
          options_.listen,
          server::ServerLimits{.maxConnections = options_.maxConnections,
                               .firstBytesTimeout = options_.headTimeout},
          [this](std::shared_ptr<server::Connection> connection) {
              return Session::Run(*this, std::move(connection));
          },
          "judge page")) {}

JudgeServer::~JudgeServer() {
    // Lines of the last moments before the loop stopped.
    if (log_ != nullptr && !logBuffer_.empty()) {
        *log_ << logBuffer_ << std::flush;
    }
}

} // namespace pv::judge
