#include "pool/redis_link.h"

#include "pool/pool_store.h"

#include <charconv>
#include <hiredis/hiredis.h>

namespace pv::pool {

namespace {

constexpr std::string_view kScheme = "redis://";

std::optional<int> NumberIn(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> PercentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const auto [end, error] =
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (error != std::errc{} || end != text.data() + i + 3) {
            return std::nullopt;
        }
        decoded += static_cast<char>(value);
        i += 2;
    }
    return decoded;
}

RedisValue ValueOf(const redisReply& reply) {
    RedisValue value;
    switch (reply.type) {
    case REDIS_REPLY_STRING:
        value.kind = RedisValue::Kind::kText;
        value.text.assign(reply.str, reply.len);
        break;
    case REDIS_REPLY_STATUS:
        value.kind = RedisValue::Kind::kStatus;
        value.text.assign(reply.str, reply.len);
        break;
    case REDIS_REPLY_ERROR:
        value.kind = RedisValue::Kind::kError;
        value.text.assign(reply.str, reply.len);
        break;
    case REDIS_REPLY_INTEGER:
        value.kind = RedisValue::Kind::kNumber;
        value.number = reply.integer;
        break;
    case REDIS_REPLY_ARRAY:
        value.kind = RedisValue::Kind::kArray;
        value.items.reserve(reply.elements);
        for (std::size_t i = 0; i < reply.elements; ++i) {
            value.items.push_back(ValueOf(*reply.element[i]));
        }
        break;
    default:
        break;
    }
    return value;
}

timeval TimevalOf(std::chrono::milliseconds timeout) {
    return timeval{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
                   .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
}

} // namespace

std::string RedisAddress::Text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/" +
           std::to_string(database);
}

bool IsRedisUrl(std::string_view text) {
    return text.starts_with(kScheme);
}

std::optional<RedisAddress> ParseRedisUrl(std::string_view url, std::string& error) {
    if (!IsRedisUrl(url)) {
        error = "a Redis store is given as redis://[USER:PASSWORD@]HOST:PORT[/DB]";
        return std::nullopt;
    }
    std::string_view rest = url.substr(kScheme.size());
    RedisAddress address;
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view login = rest.substr(0, at);
        rest.remove_prefix(at + 1);
        const std::size_t colon = login.find(':');
        const std::optional<std::string> user = PercentDecoded(login.substr(0, colon));
        const std::optional<std::string> password =
            PercentDecoded(colon == std::string_view::npos ? "" : login.substr(colon + 1));
        if (!user || !password || colon == std::string_view::npos) {
            error = "the login of a Redis URL is USER:PASSWORD or :PASSWORD";
            return std::nullopt;
        }
        address.user = *user;
        address.password = *password;
        address.hasLogin = true;
    }
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        const std::optional<int> database = NumberIn(rest.substr(slash + 1), 0, 1 << 20);
        if (!database) {
            error = "the database of a Redis URL is a number after the port";
            return std::nullopt;
        }
        address.database = *database;
        rest = rest.substr(0, slash);
    }
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") {
            error = "a Redis URL gives an IPv6 address as [ADDRESS]:PORT";
            return std::nullopt;
        }
        address.host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            error = "a Redis URL names the port: redis://HOST:PORT";
            return std::nullopt;
        }
        address.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    const std::optional<int> portNumber = NumberIn(port, 1, 65535);
    if (address.host.empty() || !portNumber) {
        error = "a Redis URL gives a host and a port from 1 to 65535";
        return std::nullopt;
    }
    address.port = *portNumber;
    return address;
}

long long RedisValue::AsNumber(long long fallback) const {
    if (kind == Kind::kNumber) {
        return number;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return kind == Kind::kText && error == std::errc{} && end == text.data() + text.size()
               ? value
               : fallback;
}

void RedisLink::ContextFree::operator()(redisContext* context) const {
    redisFree(context);
}

RedisLink::RedisLink(RedisAddress address, std::chrono::milliseconds timeout)
    : address_(std::move(address))
    , timeout_(timeout) {}

RedisLink::~RedisLink() = default;

void RedisLink::Lost(const std::string& what) {
    context_.reset();
    queued_.clear();
    lastFailure_ = what;
    throw PoolError("Redis at " + address_.Text() + ": " + what);
}

RedisValue RedisLink::Read() {
    void* reply = nullptr;
    if (redisGetReply(context_.get(), &reply) != REDIS_OK || reply == nullptr) {
        const std::string why = context_->errstr;
        Lost(why.empty() ? "the connection was lost" : why);
    }
    RedisValue value = ValueOf(*static_cast<redisReply*>(reply));
    freeReplyObject(reply);
    return value;
}

void RedisLink::Connect() {
    if (context_) {
        return;
    }
    const timeval timeout = TimevalOf(timeout_);
    context_.reset(redisConnectWithTimeout(address_.host.c_str(), address_.port, timeout));
    if (!context_ || context_->err != 0) {
        const std::string why = context_ ? context_->errstr : "out of memory";
        context_.reset();
        throw PoolError("cannot reach Redis at " + address_.Text() + ": " + why);
    }
    redisSetTimeout(context_.get(), timeout);
    // Each answer is read before the next command goes, so that a server that is not Redis,
    // or refuses the login, is told apart from one that fails later.
    const auto ask = [this](std::vector<std::string> arguments) {
        queued_.push_back(std::move(arguments));
        try {
            return Flush().at(0);
        } catch (const PoolError&) {
            context_.reset();
            throw PoolError(address_.Text() + " does not answer as Redis does (" + lastFailure_ +
                            ")");
        }
    };
    if (address_.hasLogin) {
        std::vector<std::string> auth = {"AUTH"};
        if (!address_.user.empty()) {
            auth.push_back(address_.user);
        }
        auth.push_back(address_.password);
        const RedisValue answer = ask(std::move(auth));
        if (answer.IsError()) {
            context_.reset();
            throw PoolError("Redis at " + address_.Text() + " refused the login (" + answer.text +
                            ")");
        }
    }
    const RedisValue pong = ask({"PING"});
    if (pong.IsError() && pong.text.starts_with("NOAUTH")) {
        context_.reset();
        throw PoolError("Redis at " + address_.Text() +
                        " asks for a login: give it as redis://USER:PASSWORD@HOST:PORT");
    }
    if (pong.IsError()) {
        // A server still loading its data, for one: Redis, and about to answer.
        context_.reset();
        throw PoolError("Redis at " + address_.Text() + ": " + pong.text);
    }
    if (pong.kind != RedisValue::Kind::kStatus || pong.text != "PONG") {
        context_.reset();
        throw PoolError(address_.Text() + " does not answer as Redis does (" +
                        (pong.text.empty() ? "no PONG" : pong.text) + ")");
    }
    if (address_.database != 0) {
        const RedisValue selected = ask({"SELECT", std::to_string(address_.database)});
        if (selected.IsError()) {
            context_.reset();
            throw PoolError("Redis at " + address_.Text() + " has no database " +
                            std::to_string(address_.database) + " (" + selected.text + ")");
        }
    }
    for (const std::string& script : scripts_) {
        queued_.push_back({"SCRIPT", "LOAD", script});
    }
    for (const RedisValue& loaded : Flush()) {
        if (loaded.IsError()) {
            Lost("a script was refused (" + loaded.text + ")");
        }
    }
}

std::string RedisLink::AddScript(std::string_view script) {
    scripts_.emplace_back(script);
    const RedisValue sha = Command({"SCRIPT", "LOAD", std::string(script)});
    return sha.text;
}

RedisValue RedisLink::Command(const std::vector<std::string>& arguments) {
    Append(arguments);
    RedisValue value = std::move(Flush().at(0));
    if (value.IsError()) {
        throw PoolError("Redis at " + address_.Text() + ": " + value.text);
    }
    return value;
}

void RedisLink::Append(std::vector<std::string> arguments) {
    queued_.push_back(std::move(arguments));
}

std::vector<RedisValue> RedisLink::Flush() {
    std::vector<std::vector<std::string>> commands;
    commands.swap(queued_);
    std::vector<RedisValue> values = SendAndRead(commands);
    // A server whose scripts were flushed (SCRIPT FLUSH, a failover to a replica that never
    // loaded them) runs none of them: they are loaded again and those calls made once more.
    std::vector<std::size_t> unknown;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i].IsError() && values[i].text.starts_with("NOSCRIPT") &&
            commands[i].front() == "EVALSHA") {
            unknown.push_back(i);
        }
    }
    if (unknown.empty()) {
        return values;
    }
    std::vector<std::vector<std::string>> again;
    for (const std::string& script : scripts_) {
        again.push_back({"SCRIPT", "LOAD", script});
    }
    for (const std::size_t i : unknown) {
        again.push_back(std::move(commands[i]));
    }
    std::vector<RedisValue> retried = SendAndRead(again);
    for (std::size_t k = 0; k < scripts_.size(); ++k) {
        if (retried[k].IsError()) {
            Lost("a script was refused (" + retried[k].text + ")");
        }
    }
    for (std::size_t k = 0; k < unknown.size(); ++k) {
        values[unknown[k]] = std::move(retried[scripts_.size() + k]);
    }
    return values;
}

std::vector<RedisValue>
RedisLink::SendAndRead(const std::vector<std::vector<std::string>>& commands) {
    Connect();
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    std::vector<RedisValue> values;
    values.reserve(commands.size());
    // Sent and read in slices, so that neither side's buffer grows with a long pipeline.
    constexpr std::size_t kSlice = 1000;
    for (std::size_t first = 0; first < commands.size(); first += kSlice) {
        const std::size_t last = std::min(commands.size(), first + kSlice);
        for (std::size_t i = first; i < last; ++i) {
            argv.clear();
            lengths.clear();
            for (const std::string& argument : commands[i]) {
                argv.push_back(argument.data());
                lengths.push_back(argument.size());
            }
            if (redisAppendCommandArgv(context_.get(), static_cast<int>(argv.size()), argv.data(),
                                       lengths.data()) != REDIS_OK) {
                Lost(context_->errstr);
            }
        }
        for (std::size_t i = first; i < last; ++i) {
            values.push_back(Read());
        }
    }
    return values;
}

} // namespace pv::pool
