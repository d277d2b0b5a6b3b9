#pragma once

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace pv::bench {

// A file under /proc, opened once and read again from its start at every read, so that it can
// still be read while a run uses every descriptor the process may have.
class ProcFile {
public:
    explicit ProcFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ProcFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ProcFile(const ProcFile&) = delete;
    ProcFile& operator=(const ProcFile&) = delete;

    // The file's first line without its line end; empty when it cannot be read.
    std::string FirstLine() const {
        char text[512];
        const ssize_t size = fd_ >= 0 ? ::pread(fd_, text, sizeof text, 0) : ssize_t{-1};
        if (size <= 0) {
            return {};
        }
        const std::string all(text, static_cast<std::size_t>(size));
        return all.substr(0, all.find('\n'));
    }

private:
    const int fd_;
};

} // namespace pv::bench
