// What a tunnel costs when libcurl holds it (CURLOPT_CONNECT_ONLY through a SOCKS5 proxy),
// the other way the gateway could have opened its tunnels: resident memory per handle with
// 900 tunnels open at once. Prints one key=value line.
#include "server_load.h"
#include "support/fixture_proxies.h"

#include <cstdio>
#include <curl/curl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTunnels = 900;

CURL* OpenTunnel(const std::string& proxy) {
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1:80/");
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECT_ONLY, 1L);
    if (curl_easy_perform(handle) != CURLE_OK) {
        std::fprintf(stderr, "a tunnel through %s failed\n", proxy.c_str());
        std::exit(1);
    }
    return handle;
}

} // namespace

int main() {
    const pv::bench::FixtureProxies socks(1, {pv::bench::FixtureBehaviour::Kind::kSocks5, 0});
    curl_global_init(CURL_GLOBAL_ALL);
    const std::string proxy = "socks5h://127.0.0.1:" + std::to_string(socks.Ports()[0]);
    // The first handles grow the allocator's pools once: not counted.
    for (int i = 0; i < 50; ++i) {
        curl_easy_cleanup(OpenTunnel(proxy));
    }
    const long before = pv::bench::ResidentKib(::getpid());
    std::vector<CURL*> tunnels;
    for (int i = 0; i < kTunnels; ++i) {
        tunnels.push_back(OpenTunnel(proxy));
    }
    const long after = pv::bench::ResidentKib(::getpid());
    for (CURL* handle : tunnels) {
        curl_easy_cleanup(handle);
    }
    std::printf("curl_kib_per_tunnel=%.1f\n", static_cast<double>(after - before) / kTunnels);
    return 0;
}
