#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pv::http {

// How a proxy list is fetched from a list site.
struct ListFetchSettings {
    std::string url;
    // A proxy to fetch it through ("scheme://host:port"), with its login apart; empty: direct.
    std::string via;
    std::string viaUser;
    std::string viaPassword;
    // What the last fetch's answer said of the list: sent back, a list that has not changed
    // costs a 304 and no body.
    std::string etag;
    std::string lastModified;
    int connectTimeoutMs = 5000;
    int verifyTimeoutMs = 15000; // for the whole answer
    std::size_t mostBytes = 32 * 1024 * 1024;
    int mostRedirects = 5;
    // Looked at every second: true ends the fetch at once, as failed.
    std::function<bool()> stopAsked;
};

// What a fetch brought.
struct ListFetch {
    int status = 0;           // 0: no answer
    bool notModified = false; // a 304: the list is as the last fetch had it
    bool cut = false;         // the body passed mostBytes; the bytes before are kept
    std::string body;         // decoded from any compression
    std::string etag;
    std::string lastModified;
    std::string error; // why no list came ("answered 404 Not Found", a connection's failure)
    std::int64_t elapsedMs = 0;

    bool Ok() const { return error.empty(); }
};

// Whether `text` is an http:// or https:// URL (the scheme in any letter case): what a list
// can be fetched from.
bool IsHttpUrl(std::string_view text);

// Fetches a list: asks for a compressed body and decodes it, sends back what the last fetch
// said of it, keeps at most settings.mostBytes, follows at most settings.mostRedirects
// redirects. Blocks until it has ended.
ListFetch FetchList(const ListFetchSettings& settings);

} // namespace pv::http
