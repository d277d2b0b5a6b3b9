#include "shell/skin.h"

#include "shell/bound_libraries.h"
#include "text/line_file.h"

#include <string>

namespace pv::shell {

namespace {

using AttachFunction = int (*)(const char*, const char*);

std::string InCurrentDirectory(std::string_view name) {
    const std::string directory = text::CurrentDirectory();
    if (directory.empty()) {
        // Without a current directory the files would land in the root.
        return {};
    }
    return directory + (directory.ends_with('/') ? "" : "/") + std::string(name);
}

} // namespace

void ApplySkin(const SkinFiles& files, BoundLibraries& libraries) {
    if (files.module.empty() && files.style.empty()) {
        return;
    }
    // Replaced, not rewritten in place: another instance of the program may have the older
    // module loaded from the same directory.
    if (const std::string path = InCurrentDirectory(kSkinModuleName); !path.empty()) {
        text::ReplaceWholeFile(path, files.module);
    }
    if (const std::string path = InCurrentDirectory(kSkinStyleName); !path.empty()) {
        text::ReplaceWholeFile(path, files.style);
    }
    const std::string stylePath = InCurrentDirectory(kSkinStyleName);
    const std::string modulePath = InCurrentDirectory(kSkinModuleName);
    if (stylePath.empty() || modulePath.empty()) {
        return;
    }
    void* attach = libraries.BindVerified(modulePath, files.module, kSkinAttachFunction);
    if (attach != nullptr) {
        reinterpret_cast<AttachFunction>(attach)(stylePath.c_str(), "");
    }
}

} // namespace pv::shell
