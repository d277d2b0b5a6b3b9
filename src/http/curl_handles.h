#pragma once

#include <curl/curl.h>
#include <memory>

namespace pv::http {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// libcurl's process-wide set-up, done the first time any thread asks.
void InitialiseCurlOnce();

// Multi handles that transfers on the calling thread have finished with, kept for the next
// ones: making one costs a socket pair and a handful of system calls, a noticeable part of a
// check. A thread keeps at most two.
//
// Easy handles are never reused: libcurl 7.88 remembers the last header of a handle's
// previous transfer after freeing it, and a response whose first header line begins with a
// blank (a folded line) is then appended to that freed header.
MultiHandle TakeMultiHandle();
void KeepMultiHandle(MultiHandle multi);

} // namespace pv::http
