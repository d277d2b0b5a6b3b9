#pragma once

#include "text/line_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace pv::shell {

// Shared objects the program has bound by name. They stay loaded until this object goes,
// which unloads them, the last bound first.
class BoundLibraries {
public:
    BoundLibraries() = default;
    ~BoundLibraries();
    BoundLibraries(const BoundLibraries&) = delete;
    BoundLibraries& operator=(const BoundLibraries&) = delete;

    // Loads the shared object at `path` and returns the address of `function` in it, but only
    // when the file holds exactly `expectedBytes`, belongs to this user and nobody else may
    // write it: a file left there by someone else is never run. The object loaded is the very
    // file that was checked. Null when any of that fails; nothing stays loaded then.
    void* BindVerified(const std::string& path, std::string_view expectedBytes,
                       const char* function);

    std::size_t Count() const { return bound_.size(); }

private:
    struct Bound {
        void* handle;
        // Held open while the object is loaded: the loader knows the object by the
        // descriptor's path, which must not name another file while it is loaded.
        text::FileDescriptor file;
    };
    std::vector<Bound> bound_;
};

} // namespace pv::shell
