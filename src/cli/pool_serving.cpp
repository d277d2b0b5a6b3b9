/*
 * Starts what serves a kept pool: an HTTP API, a metrics-only port and a gateway. All three read
 * the pool's live set through one LiveSetSource opened on the store. PoolServers::Start checks the
 * options first, refusing an API or gateway reachable from other machines without a key or login
 * file. It then opens the store, builds the metrics page, and starts listening, each server
 * serving on its own thread. Stop halts and joins each started server before dropping all shared
 * state. ServePool runs Start, polls every 50 ms until an interrupt or a lost store, and then
 * stops.
 */
#include "cli/pool_serving.h"

#include "cli/exit_codes.h"
#include "metrics/process_metrics.h"
#include "pool/open_pool_store.h"
#include "serve/api_server.h"
#include "serve/gateway_requests.h"
#include "serve/gateway_server.h"
#include "serve/pool_metrics.h"
#include "text/blanks.h"
#include "text/line_file.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace pv::cli {

namespace {

// The first line of a key file, its blanks trimmed; empty when there is none. The line reader
// leaves out a CRLF line end and a byte order mark, as an editor on another system may write.
std::string ReadKey(const std::string& path) {
    std::optional<text::LineReader> file = text::LineReader::OpenForReading(path);
    // The trimmed line is copied into a std::string within the same expression, so nothing refers
    // to the line once the reader is gone. A missing file gives an empty key, which ReadApiKey
    // reports.
    return file ? std::string(text::TrimBlanks(file->ReadLine())) : std::string();
}

// The key of --api-key-file into `key` (empty without the option); false, told on `err`,
// when the file holds none.
bool ReadApiKey(const ServeOptions& options, std::string& key, std::ostream& err) {
    if (options.apiKeyFile.empty()) {
        return true;
    }
    key = ReadKey(options.apiKeyFile);
    if (key.empty()) {
        err << "proxy-verifier-cli: " << options.apiKeyFile << " holds no key on its first line\n";
        return false;
    }
    return true;
}

// The API's options from the command line's; false, told on `err`, when it may not serve.
bool ApiOptionsOf(const ServeOptions& options, serve::ApiServerOptions& api, std::ostream& err) {
    // Called only when --api was given, so the optional holds a value.
    api.listen = *options.api;
    if (!ReadApiKey(options, api.key, err)) {
        return false;
    }
    // An API on loopback may run without a key; any other address needs one.
    if (options.apiKeyFile.empty() && !server::IsLoopback(api.listen)) {
        err << "proxy-verifier-cli: --api on " << server::ListenHostText(api.listen)
            << " is reachable from other machines and hands out logins: it needs "
               "--api-key-file\n";
        return false;
    }
    return true;
}

// The gateway's options from the command line's; false, told on `err`, when it may not serve.
bool GatewayOptionsOf(const ServeOptions& options, serve::GatewayOptions& gateway,
                      std::ostream& err) {
    gateway.listen = *options.gateway;
    gateway.rotation = options.rotation;
    gateway.maxTries = options.maxTries;
    gateway.upstreamTimeout = std::chrono::milliseconds(options.upstreamTimeoutMs);
    gateway.clientIdle = std::chrono::milliseconds(options.clientIdleMs);
    gateway.via = !options.noVia;
    gateway.tunnelCopy = options.tunnelCopy;
    // Local destinations are refused only for a gateway off loopback, unless the options allow
    // them.
    gateway.refuseLocalDestinations =
        !options.allowLocalDestinations && !server::IsLoopback(gateway.listen);
    gateway.banRules = options.banRules;
    gateway.askLogin = options.askLogin;
    for (const pool::CheckProfile& profile : options.profiles) {
        gateway.profiles.push_back(profile.name);
    }
    if (!options.gatewayLoginFile.empty()) {
        std::ifstream file(options.gatewayLoginFile);
        std::stringstream text;
        text << file.rdbuf();
        std::string error;
        const auto logins = serve::gateway::ReadGatewayLogins(text.str(), error);
        if (!logins) {
            err << "proxy-verifier-cli: " << options.gatewayLoginFile << ": " << error << '\n';
            return false;
        }
        gateway.logins = *logins;
    } else if (!server::IsLoopback(gateway.listen)) {
        err << "proxy-verifier-cli: --gateway on " << server::ListenHostText(gateway.listen)
            << " would let other machines use the pool's proxies: it needs "
               "--gateway-login-file\n";
        return false;
    }
    return true;
}

} // namespace

// Held by PoolServers through a unique_ptr. The server threads and the metrics page's callbacks
// refer to these members by address, which stays fixed when the pointer moves into running_.
struct PoolServers::Running {
    std::unique_ptr<serve::LiveSetSource> live;
    serve::GatewayMetrics gatewayMetrics;
    std::unique_ptr<serve::AccessLog> accessLog;
    metrics::MetricsPage page;
    std::unique_ptr<serve::ApiServer> api;
    std::thread apiThread;
    std::unique_ptr<serve::ApiServer> metrics;
    std::thread metricsThread;
    std::unique_ptr<serve::GatewayServer> gateway;
    std::thread gatewayThread;
};

namespace {

// The parts of the metrics page, in the order Prometheus shows them.
void BuildMetricsPage(PoolServers::Running& running, bool withGateway,
                      const ServedFigures& figures) {
    // Each part is a callback run when the page is written, so figures are read fresh on every
    // request.
    running.page.Add([](metrics::MetricsText& text) {
        metrics::WriteProcessMetrics(text, metrics::ThisProcessFigures());
    });
    serve::LiveSetSource& live = *running.live;
    running.page.Add([&live](metrics::MetricsText& text) {
        serve::WritePoolMetrics(text, *live.Current(), live.Bans().CountActive(live.Now()),
                                live.LastError().empty());
    });
    // The keeper and source figures are kept as raw pointers, so they must outlive these servers.
    if (figures.keeper != nullptr) {
        running.page.Add(
            [keeper = figures.keeper](metrics::MetricsText& text) { keeper->Write(text); });
    }
    if (figures.sources != nullptr) {
        running.page.Add(
            [sources = figures.sources](metrics::MetricsText& text) { sources->Write(text); });
    }
    if (withGateway) {
        running.page.Add(
            [&running](metrics::MetricsText& text) { running.gatewayMetrics.Write(text); });
    }
    if (running.accessLog) {
        running.page.Add(
            [&running](metrics::MetricsText& text) { running.accessLog->WriteMetrics(text); });
    }
}

// Listens with `server` and serves on `thread`; false, told on `err`, when it cannot listen.
bool ListenAndServe(serve::ApiServer& server, std::thread& thread, const char* option,
                    const char* what, const server::ListenAddress& listen, bool quiet,
                    std::ostream& err) {
    std::string error;
    if (!server.Server().Listen(error)) {
        err << "proxy-verifier-cli: " << option << ' ' << server::ListenHostText(listen) << ':'
            << listen.port << ": " << error << '\n';
        return false;
    }
    if (!quiet) {
        // Prints the port the server reports, rather than the one asked for.
        err << "proxy-verifier-cli: serving the pool's " << what << " on "
            << server::ListenHostText(listen) << ':' << server.Server().Port() << '\n'
            << std::flush;
    }
    // The thread refers to the server by address, so the server must stay alive until Stop joins
    // this thread.
    thread = std::thread([&server] { server.Server().Serve(); });
    return true;
}

} // namespace

PoolServers::PoolServers() = default;

PoolServers::~PoolServers() {
    Stop();
}

// Does nothing before Start or after Stop.
void PoolServers::SetKeeperError(std::string error) {
    if (running_ && running_->live) {
        running_->live->SetKeeperError(std::move(error));
    }
}

std::string PoolServers::LostReason() const {
    return running_ && running_->live ? running_->live->LostReason() : std::string();
}

bool PoolServers::Start(const std::string& pool, const ServeOptions& options,
                        const pool::ScheduleSettings& schedule,
                        const std::function<std::int64_t()>& wallClockMs, bool quiet,
                        std::ostream& err, const ServedFigures& figures) {
    serve::ApiServerOptions api;
    serve::GatewayOptions gateway;
    // All option checks run before anything is opened, so a refused option leaves no store open. A
    // metrics port without --api still reads the key, since it serves with a copy of the API
    // options.
    if ((options.api && !ApiOptionsOf(options, api, err)) ||
        (!options.api && options.metrics && !ReadApiKey(options, api.key, err)) ||
        (options.gateway && !GatewayOptionsOf(options, gateway, err))) {
        return false;
    }
    auto running = std::make_unique<Running>();
    try {
        running->live = std::make_unique<serve::LiveSetSource>(
            pool::OpenPoolStore(pool, pool::StoreAccess::kChange,
                                pool::StoreOpenOptions{.shard = {}, .schedule = schedule}),
            serve::LiveSetSource::Options{.refresh = std::chrono::milliseconds(1000),
                                          .keepWithoutStore =
                                              std::chrono::milliseconds(options.storeGraceMs),
                                          .schedule = schedule,
                                          .bans = options.bans,
                                          .wallClockMs = wallClockMs});
    } catch (const pool::PoolError& error) {
        err << "proxy-verifier-cli: " << error.what() << '\n';
        return false;
    }
    if (!options.accessLog.empty()) {
        running->accessLog = std::make_unique<serve::AccessLog>(serve::AccessLog::Options{
            .path = options.accessLog, .reopenAsked = figures.logReopens});
        std::string error;
        if (!running->accessLog->Start(error)) {
            err << "proxy-verifier-cli: --access-log " << options.accessLog << ": " << error
                << '\n';
            return false;
        }
        // The gateway points at the log owned by Running, so the log must live as long as the
        // gateway thread.
        gateway.accessLog = running->accessLog.get();
    }
    // Counted only for someone who can see it.
    const bool counted = options.api || options.metrics;
    if (counted) {
        BuildMetricsPage(*running, options.gateway.has_value(), figures);
        api.metrics = &running->page;
        gateway.metrics = &running->gatewayMetrics;
        if (options.gateway) {
            api.gateway = &running->gatewayMetrics;
        }
    }
    if (options.api) {
        running->api = std::make_unique<serve::ApiServer>(api, *running->live);
        if (!ListenAndServe(*running->api, running->apiThread, "--api", "API", api.listen, quiet,
                            err)) {
            // No server thread has started yet, so dropping `running` here joins nothing.
            return false;
        }
    }
    if (options.metrics) {
        serve::ApiServerOptions alone = api;
        alone.listen = *options.metrics;
        alone.metricsOnly = true;
        running->metrics = std::make_unique<serve::ApiServer>(alone, *running->live);
        if (!ListenAndServe(*running->metrics, running->metricsThread, "--metrics", "metrics",
                            alone.listen, quiet, err)) {
            // The API thread is already serving. Handing it to running_ lets Stop halt and join
            // it; destroying a joinable std::thread would terminate the process.
            running_ = std::move(running);
            Stop();
            return false;
        }
    }
    if (options.gateway) {
        running->gateway = std::make_unique<serve::GatewayServer>(gateway, *running->live);
        std::string error;
        if (!running->gateway->Server().Listen(error)) {
            err << "proxy-verifier-cli: --gateway " << server::ListenHostText(gateway.listen) << ':'
                << gateway.listen.port << ": " << error << '\n';
            running_ = std::move(running);
            Stop();
            return false;
        }
        if (!quiet) {
            err << "proxy-verifier-cli: serving the pool's gateway on "
                << server::ListenHostText(gateway.listen) << ':'
                << running->gateway->Server().Port() << '\n'
                << std::flush;
        }
        // The thread holds a raw pointer to the gateway, which Running owns.
        running->gatewayThread = std::thread(
            [gatewayServer = running->gateway.get()] { gatewayServer->Server().Serve(); });
    }
    running_ = std::move(running);
    return true;
}

void PoolServers::Stop() {
    if (!running_) {
        return;
    }
    // Each server is stopped before its thread is joined, since Serve returns only once its server
    // stops. A server whose thread never started is skipped.
    if (running_->api && running_->apiThread.joinable()) {
        running_->api->Server().Stop();
        running_->apiThread.join();
    }
    if (running_->metrics && running_->metricsThread.joinable()) {
        running_->metrics->Server().Stop();
        running_->metricsThread.join();
    }
    if (running_->gateway && running_->gatewayThread.joinable()) {
        running_->gateway->Server().Stop();
        running_->gatewayThread.join();
    }
    // Dropped only after every thread is joined, since the threads use the live set and the page.
    running_.reset();
}

int ServePool(const std::string& pool, const ServeOptions& options,
              const std::function<std::int64_t()>& wallClockMs, std::ostream& err,
              const std::atomic<int>& interrupts, const std::atomic<int>* logReopens) {
    PoolServers servers;
    // A plain serve runs no keeper, so the default schedule is passed, and no keeper or source
    // figures reach the metrics page.
    if (!servers.Start(pool, options, pool::ScheduleSettings{}, wallClockMs, false, err,
                       ServedFigures{.logReopens = logReopens})) {
        return kExitFile;
    }
    // Polls every 50 ms, so an interrupt or a lost store is noticed within about that time.
    while (interrupts.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (const std::string lost = servers.LostReason(); !lost.empty()) {
            err << "proxy-verifier-cli: " << lost << "; serving stops\n";
            servers.Stop();
            return kExitFile;
        }
    }
    servers.Stop();
    // Being told to stop is how a server ends: a success, as service managers expect.
    return kExitDone;
}

} // namespace pv::cli
