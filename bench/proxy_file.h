#pragma once

#include "text/line_file.h"

#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace pv::bench {

// Writes `lines` random IPv4 "host:port" lines, CR LF ended, the same ones every time.
inline bool WriteProxyFile(const std::string& path, int lines) {
    auto writer = text::LineWriter::CreateForWriting(path);
    if (!writer) {
        return false;
    }
    std::mt19937 random(42);
    std::uniform_int_distribution<int> octet(0, 255);
    std::uniform_int_distribution<int> port(1, 65535);
    for (int i = 0; i < lines; ++i) {
        writer->WriteLine(std::to_string(octet(random)) + '.' + std::to_string(octet(random)) +
                          '.' + std::to_string(octet(random)) + '.' +
                          std::to_string(octet(random)) + ':' + std::to_string(port(random)));
    }
    return writer->Close();
}

// Writes a new temporary file of `lines` "127.0.0.1:port" lines, CR LF ended, going round
// `ports`; returns its path, or the empty text when it cannot be written.
inline std::string WriteLoopbackProxyFile(const std::vector<int>& ports, int lines) {
    char path[] = "/tmp/pv-bench-proxies-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    auto writer = text::LineWriter::CreateForWriting(path);
    for (int i = 0; writer && i < lines; ++i) {
        writer->WriteLine("127.0.0.1:" +
                          std::to_string(ports[static_cast<std::size_t>(i) % ports.size()]));
    }
    if (!writer || !writer->Close()) {
        ::unlink(path);
        return {};
    }
    return path;
}

} // namespace pv::bench
