/*
 * Puts the program's skin on disk and attaches it. DesktopSkinFolder finds or makes a private
 * cache folder. ApplySkin writes the module and the style file there, or into the current
 * directory. It then binds the attach function from the module it just wrote and calls it with the
 * style path and an empty password.
 */
#include "shell/skin.h"

#include "shell/bound_libraries.h"
#include "text/line_file.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace pv::shell {

namespace {

using AttachFunction = int (*)(const char*, const char*);

// Joins without doubling the slash: "/tmp/x" and "/tmp/x/" both give "/tmp/x/1.she".
std::string InFolder(const std::string& folder, std::string_view name) {
    const std::string directory = folder.empty() ? text::CurrentDirectory() : folder;
    if (directory.empty()) {
        // Without a current directory the files would land in the root.
        return {};
    }
    return directory + (directory.ends_with('/') ? "" : "/") + std::string(name);
}

// True when the folder was made or already exists as a directory; a plain file of that name gives
// false.
bool MakeFolder(const std::string& path) {
    struct stat status {};
    return ::mkdir(path.c_str(), 0700) == 0 ||
           (errno == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
}

} // namespace

std::string DesktopSkinFolder() {
    std::string cache;
    // Only an absolute XDG_CACHE_HOME counts; a relative one falls through to HOME.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        cache = std::string(home) + "/.cache";
    } else {
        return {};
    }
    const std::string folder = cache + "/proxy-verifier";
    // The parent goes first because mkdir makes one level only.
    if (!MakeFolder(cache) || !MakeFolder(folder)) {
        return {};
    }
    return folder;
}

void ApplySkin(const SkinFiles& files, BoundLibraries& libraries, const std::string& folder) {
    if (files.module.empty() && files.style.empty()) {
        return;
    }
    // Replaced, not rewritten in place: another instance of the program may have the older
    // module loaded from the same directory.
    if (const std::string path = InFolder(folder, kSkinModuleName); !path.empty()) {
        text::ReplaceWholeFile(path, files.module);
    }
    if (const std::string path = InFolder(folder, kSkinStyleName); !path.empty()) {
        text::ReplaceWholeFile(path, files.style);
    }
    const std::string stylePath = InFolder(folder, kSkinStyleName);
    const std::string modulePath = InFolder(folder, kSkinModuleName);
    // Without both paths the attach is not tried.
    if (stylePath.empty() || modulePath.empty()) {
        return;
    }
    // The module's expected bytes go along with its path. A null result skips the skin, and the
    // attach function's return value is not checked.
    void* attach = libraries.BindVerified(modulePath, files.module, kSkinAttachFunction);
    if (attach != nullptr) {
        reinterpret_cast<AttachFunction>(attach)(stylePath.c_str(), "");
    }
}

} // namespace pv::shell
