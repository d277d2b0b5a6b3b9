#pragma once

#include <string>

namespace pv::shell::qt {

// Where the program's documentation (its README) is installed, below the install prefix.
inline constexpr const char* kInstalledDocumentation = "share/doc/proxy-verifier/README.md";

// The file of the program's own documentation that the window's link opens: the one
// installed under the prefix of the executable in `executableDir` ("PREFIX/bin"), or, for a
// program run from its build tree, the README of the source tree it was built from. The
// installed path when neither exists.
std::string DocumentationFile(const std::string& executableDir);

} // namespace pv::shell::qt
