#pragma once

#include "support/child_process.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>

namespace pv::testing_support {

// A proxy server program on 127.0.0.1 and a free port, in a folder of its own, serving
// loopback clients only. A test fails when Started() is false.
class LoopbackProxyProcess {
public:
    bool Started() const { return started_; }
    int Port() const { return port_.Port(); }
    // "127.0.0.1:port" ("[::1]:port" on IPv6), as a proxy setting takes it.
    std::string Address() const {
        return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(Port());
    }

protected:
    explicit LoopbackProxyProcess(bool ipv6 = false);
    // Starts the program with its configuration, written to `configName` in the folder
    // unless that is empty.
    void Start(const std::vector<std::string>& argv, const std::string& configName,
               const std::string& config);
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
    bool ipv6_ = false;
    HeldLoopbackPort port_;
    std::unique_ptr<ChildProcess> process_;
    bool started_ = false;
};

// tinyproxy; CONNECT is allowed to any port. `extraConfig` adds lines to its configuration
// ("BasicAuth user password\n" asks for a login).
class Tinyproxy : public LoopbackProxyProcess {
public:
    explicit Tinyproxy(const std::string& extraConfig = {});
};

// microsocks, a SOCKS5 server, with a login when `user` is not empty; on [::1] with `ipv6`;
// connecting out from `outgoingAddress` when it is not empty.
class Microsocks : public LoopbackProxyProcess {
public:
    explicit Microsocks(const std::string& user = {}, const std::string& password = {},
                        bool ipv6 = false, const std::string& outgoingAddress = {});
};

// dante, a SOCKS4 and SOCKS5 server, without a login.
class Dante : public LoopbackProxyProcess {
public:
    Dante();
};

// An HTTPS proxy: stunnel, with a certificate made for the test, in front of a tinyproxy.
class HttpsProxy : public LoopbackProxyProcess {
public:
    HttpsProxy();

private:
    Tinyproxy behind_;
};

// squid, caching nothing; `extraConfig` adds lines to its configuration
// ("tcp_outgoing_address 127.0.0.3\n").
class Squid : public LoopbackProxyProcess {
public:
    explicit Squid(const std::string& extraConfig = {});
};

// A TLS server on 127.0.0.1 (openssl s_server serving the files of its folder), with a
// certificate for 127.0.0.1 signed by a certificate authority made for the test.
class TlsFileServer {
public:
    // Serves `page` as /page.html. With `alpn` ("h2,http/1.1"), it offers those protocols to
    // clients by ALPN, in its order of preference; it speaks only HTTP/1.x all the same.
    explicit TlsFileServer(const std::string& page, const std::string& alpn = {});
    bool Started() const { return started_; }
    int Port() const { return port_.Port(); }
    // The PEM file of the test's certificate authority.
    std::string CaFile() const { return dir_.File("ca.pem"); }

private:
    TempDir dir_;
    HeldLoopbackPort port_;
    std::unique_ptr<ChildProcess> process_;
    bool started_ = false;
};

} // namespace pv::testing_support
