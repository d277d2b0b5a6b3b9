#include "shell/bound_libraries.h"

#include "text/line_file.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pv::shell {

namespace {

// True when the open file is a regular file of this user, writable by nobody else, whose
// content is `expected`.
bool HoldsExactly(int fd, std::string_view expected) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        static_cast<std::size_t>(info.st_size) != expected.size()) {
        return false;
    }
    std::string content(expected.size(), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got =
            ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return content == expected;
}

} // namespace

BoundLibraries::~BoundLibraries() {
    for (auto it = bound_.rbegin(); it != bound_.rend(); ++it) {
        ::dlclose(it->handle);
    }
}

void* BoundLibraries::BindVerified(const std::string& path, std::string_view expectedBytes,
                                   const char* function) {
    text::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid() || !HoldsExactly(file.get(), expectedBytes)) {
        return nullptr;
    }
    // Loading through the descriptor loads the file just checked, even if the name has been
    // given to another file since.
    const std::string checked = "/proc/self/fd/" + std::to_string(file.get());
    void* handle = ::dlopen(checked.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return nullptr;
    }
    void* address = ::dlsym(handle, function);
    if (address == nullptr) {
        ::dlclose(handle);
        return nullptr;
    }
    bound_.push_back({handle, std::move(file)});
    return address;
}

} // namespace pv::shell
