// Proxies on loopback for looking at the window: demo-proxies LIST AGAIN writes two proxy
// lists and serves their proxies until it is stopped. LIST holds two proxies that answer at
// once with a page holding the default feature string, one that answers after 10.5 s (slow
// but valid), and a port where nothing listens (invalid). AGAIN holds two more lines to
// import after a run, so that unverified rows show too. Prints "ready" when they listen.
#include "support/fixture_proxies.h"
#include "support/loopback_http_server.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo-proxies LIST AGAIN\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    using pv::bench::FixtureBehaviour;
    const pv::bench::FixtureProxies instant(2, {FixtureBehaviour::Kind::kInstant, 0});
    const pv::bench::FixtureProxies slow(1, {FixtureBehaviour::Kind::kDelayed, 10500});
    const int nobody = pv::testing_support::FreeLoopbackPort();
    const auto line = [](int port) { return "127.0.0.1:" + std::to_string(port) + "\r\n"; };
    std::ofstream(argv[1], std::ios::binary) << line(instant.Ports()[0]) << line(slow.Ports()[0])
                                             << line(nobody) << line(instant.Ports()[1]);
    std::ofstream(argv[2], std::ios::binary) << line(instant.Ports()[0]) << line(nobody);
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
