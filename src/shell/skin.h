#pragma once

#include <string>
#include <string_view>

namespace pv::shell {

class BoundLibraries;

// The window's skin as the program carries it: a shared object of ours (despite its name)
// that exports `int SkinH_AttachEx(const char* styleFilePath, const char* password)`, and
// the style file it reads, ".SHE" followed by a Qt style sheet. Both empty: no skin.
struct SkinFiles {
    std::string_view module;
    std::string_view style;
};

inline constexpr std::string_view kSkinModuleName = "jedata.dll";
inline constexpr std::string_view kSkinStyleName = "1.she";
inline constexpr const char* kSkinAttachFunction = "SkinH_AttachEx";

// Where the skin files go when the program was started from the desktop's menu, whose current
// folder is the user's home: "proxy-verifier" in $XDG_CACHE_HOME (when it is an absolute
// path), else in ~/.cache, made (mode 0700) when missing. Empty when none can be had.
std::string DesktopSkinFolder();

// The main window's created handler: writes the module and the style file into `folder` (the
// current directory when empty), replacing older files of those names, then loads the module just
// written and attaches the style with an empty password. The skin is cosmetic: a file that cannot
// be written, a module on disk that is not the one written, one that cannot be loaded or lacks the
// function are all passed over in silence, and the window goes on without the skin. UI thread.
void ApplySkin(const SkinFiles& files, BoundLibraries& libraries, const std::string& folder = {});

} // namespace pv::shell
