/*
 * Starts outside proxy and TLS programs as child processes, each on a held loopback port and with
 * a config written into its own temporary directory. LoopbackProxyProcess holds the port, writes
 * the config, starts the program through ChildProcess with that directory and a log file in it,
 * and counts it started only once something accepts connections on the port. Each subclass builds
 * its command line and config from Port() and Dir() before calling Start. HttpsProxy and
 * TlsFileServer first make a test certificate authority and a server certificate with the openssl
 * command.
 */
#include "support/proxy_servers.h"

#include "support/loopback_http_server.h"

#include <cstdlib>
#include <filesystem>

namespace pv::testing_support {

namespace {

// system returns 0 only when the shell ran and the command exited with status 0.
bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A certificate authority and a certificate for 127.0.0.1 signed by it, in `dir`: ca.pem,
// server.pem and server.key.
bool MakeTestCertificate(const TempDir& dir) {
    const auto path = [&](const char* name) { return dir.File(name); };
    WriteBytes(path("server.ext"), "subjectAltName=IP:127.0.0.1\n");
    // Both output streams of every openssl step are appended to one log in dir, so a failing step
    // leaves its words there.
    const std::string quiet = " >>" + path("openssl.log") + " 2>&1";
    return Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=pv-test-ca -keyout " +
               path("ca.key") + " -out " + path("ca.pem") + quiet) &&
           Run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " +
               path("server.key") + " -out " + path("server.csr") + quiet) &&
           Run("openssl x509 -req -days 2 -in " + path("server.csr") + " -CA " + path("ca.pem") +
               " -CAkey " + path("ca.key") + " -CAcreateserial -extfile " + path("server.ext") +
               " -out " + path("server.pem") + quiet);
}

} // namespace

LoopbackProxyProcess::LoopbackProxyProcess(bool ipv6)
    : ipv6_(ipv6)
    , port_(ipv6) {}

void LoopbackProxyProcess::Start(const std::vector<std::string>& argv,
                                 const std::string& configName, const std::string& config) {
    if (!configName.empty()) {
        WriteBytes(dir_.File(configName), config);
    }
    process_ = std::make_unique<ChildProcess>(argv, dir_.File(""), dir_.File("output.log"));
    // started_ needs both a started child and a listener on the port within 10 seconds; a program
    // that exits early or never listens leaves it false.
    started_ = process_->Started() && WaitForListener(Port(), 10000, ipv6_);
}

Microsocks::Microsocks(const std::string& user, const std::string& password, bool ipv6,
                       const std::string& outgoingAddress)
    : LoopbackProxyProcess(ipv6) {
    std::vector<std::string> argv{"microsocks", "-i", ipv6 ? "::1" : "127.0.0.1", "-p",
                                  std::to_string(Port())};
    // The outgoing address goes after -b only when one is given; a user adds -u and -P, so without
    // one the proxy asks for no login.
    if (!outgoingAddress.empty()) {
        argv.insert(argv.end(), {"-b", outgoingAddress});
    }
    if (!user.empty()) {
        argv.insert(argv.end(), {"-u", user, "-P", password});
    }
    Start(argv, {}, {});
}

Dante::Dante() {
    // The config path is known before Start writes the file, since Dir() gives the same directory
    // throughout.
    const std::string config = Dir().File("danted.conf");
    Start({"danted", "-f", config, "-N", "1", "-p", Dir().File("danted.pid")}, "danted.conf",
          "logoutput: " + Dir().File("danted.log") +
              "\n"
              "internal: 127.0.0.1 port = " +
              std::to_string(Port()) +
              "\n"
              "external: 127.0.0.1\n"
              "socksmethod: none\n"
              "clientmethod: none\n"
              "user.privileged: root\n"
              "user.unprivileged: nobody\n"
              "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
              "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n");
}

HttpsProxy::HttpsProxy() {
    // Without the server behind it or a certificate, Start is never called and the proxy stays not
    // started.
    if (!behind_.Started() || !MakeTestCertificate(Dir())) {
        return;
    }
    // stunnel accepts TLS on the held port with the test certificate and passes the decrypted
    // stream on to behind_'s address.
    Start({"stunnel4", Dir().File("stunnel.conf")}, "stunnel.conf",
          "foreground = yes\n"
          "pid =\n"
          "output = " +
              Dir().File("stunnel.log") +
              "\n"
              "[proxy]\n"
              "accept = 127.0.0.1:" +
              std::to_string(Port()) +
              "\n"
              "connect = " +
              behind_.Address() +
              "\n"
              "cert = " +
              Dir().File("server.pem") +
              "\n"
              "key = " +
              Dir().File("server.key") + "\n");
}

Tinyproxy::Tinyproxy(const std::string& extraConfig) {
    const std::string config = Dir().File("tinyproxy.conf");
    // extraConfig goes last, so a test can add directives after the defaults.
    Start({"tinyproxy", "-d", "-c", config}, "tinyproxy.conf",
          "Port " + std::to_string(Port()) +
              "\n"
              "Listen 127.0.0.1\n"
              "Timeout 60\n"
              "MaxClients 200\n"
              "Allow 127.0.0.1\n"
              "LogLevel Error\n" +
              extraConfig);
}

Squid::Squid(const std::string& extraConfig) {
    // Run as root, squid works as an unprivileged user, which must reach its files.
    std::filesystem::permissions(Dir().File(""), std::filesystem::perms::all);
    const std::string config = Dir().File("squid.conf");
    // Caching, the access log and the pid file are off and shutdown_lifetime is 0, so squid writes
    // little into the directory and does not wait for clients when it is told to end.
    Start({"squid", "-N", "-f", config}, "squid.conf",
          "http_port 127.0.0.1:" + std::to_string(Port()) +
              "\n"
              "http_access allow localhost\n"
              "http_access deny all\n"
              "cache deny all\n"
              "cache_mem 8 MB\n"
              "access_log none\n"
              "cache_log " +
              Dir().File("cache.log") +
              "\n"
              "pid_filename none\n"
              "pinger_enable off\n"
              "coredump_dir " +
              Dir().File("") +
              "\n"
              "shutdown_lifetime 0 seconds\n"
              "visible_hostname pv-test\n" +
              extraConfig);
}

TlsFileServer::TlsFileServer(const std::string& page, const std::string& alpn) {
    const auto path = [&](const char* name) { return dir_.File(name); };
    WriteBytes(path("page.html"), page);
    if (!MakeTestCertificate(dir_)) {
        return;
    }
    std::vector<std::string> argv{"openssl",
                                  "s_server",
                                  "-quiet",
                                  "-accept",
                                  "127.0.0.1:" + std::to_string(port_.Port()),
                                  "-cert",
                                  path("server.pem"),
                                  "-key",
                                  path("server.key"),
                                  "-WWW"};
    if (!alpn.empty()) {
        // -alpn makes the server offer that protocol in the TLS handshake.
        argv.insert(argv.end(), {"-alpn", alpn});
    }
    process_ = std::make_unique<ChildProcess>(argv, dir_.File(""), path("s_server.log"));
    started_ = process_->Started() && WaitForListener(port_.Port());
}

} // namespace pv::testing_support
