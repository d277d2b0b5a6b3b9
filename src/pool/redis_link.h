#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct redisContext;

namespace pv::pool {

// Where a shared pool lives: redis://[USER:PASSWORD@]HOST:PORT[/DB]. The login may be
// percent-encoded; a password alone (redis://:PASSWORD@...) logs in as the default user.
struct RedisAddress {
    std::string host;
    int port = 6379;
    std::string user;
    std::string password;
    bool hasLogin = false;
    int database = 0;
    // HOST:PORT/DB, without the login: for messages.
    std::string Text() const;
};

bool IsRedisUrl(std::string_view text);
// Nothing, with the reason in `error`, for a URL that does not give a Redis server.
std::optional<RedisAddress> ParseRedisUrl(std::string_view url, std::string& error);

// One answer of Redis, copied out of the client's reply.
struct RedisValue {
    enum class Kind { kNil, kText, kNumber, kArray, kStatus, kError };
    Kind kind = Kind::kNil;
    std::string text; // of a text, a status or an error
    long long number = 0;
    std::vector<RedisValue> items;

    bool IsError() const { return kind == Kind::kError; }
    // A number, or a text that holds one; `fallback` for anything else.
    long long AsNumber(long long fallback = 0) const;
};

// One connection to a Redis server, made when first needed and again after it was lost.
// Commands go one at a time or several in a pipeline; the scripts it was given are loaded on
// every connection, so that a restarted server knows them again.
class RedisLink {
public:
    RedisLink(RedisAddress address, std::chrono::milliseconds timeout);
    ~RedisLink();
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    // Connects, logs in, selects the database and loads the scripts, unless connected.
    // Throws PoolError with a message for the user: no server there, a server that is not
    // Redis, a login refused, no such database.
    void Connect();
    // A Lua script, loaded now and on every connection after; its SHA1 for EVALSHA.
    std::string AddScript(std::string_view script);

    // Runs one command; throws PoolError when the link fails or Redis answers an error.
    RedisValue Command(const std::vector<std::string>& arguments);
    // Queues a command for the next Flush.
    void Append(std::vector<std::string> arguments);
    // Sends what was queued and reads every answer, errors among them, in order; a script
    // call the server did not know (NOSCRIPT) is made once more after the scripts are loaded
    // again. Throws PoolError when the link fails; the queue is empty afterwards either way.
    std::vector<RedisValue> Flush();

    const RedisAddress& Address() const { return address_; }

private:
    [[noreturn]] void Lost(const std::string& what);
    RedisValue Read();
    std::vector<RedisValue> SendAndRead(const std::vector<std::vector<std::string>>& commands);

    RedisAddress address_;
    std::chrono::milliseconds timeout_;
    struct ContextFree {
        void operator()(redisContext* context) const;
    };
    std::unique_ptr<redisContext, ContextFree> context_;
    std::vector<std::vector<std::string>> queued_;
    std::vector<std::string> scripts_;
    std::string lastFailure_;
};

} // namespace pv::pool
