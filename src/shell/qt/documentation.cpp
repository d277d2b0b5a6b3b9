/*
 * Looks for a regular file with stat, first under executableDir/.. and then at the source-tree
 * README fixed at build time; if neither exists it returns the installed path anyway.
 */
#include "shell/qt/documentation.h"

#include <sys/stat.h>

namespace pv::shell::qt {

namespace {

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string DocumentationFile(const std::string& executableDir) {
    const std::string installed = executableDir + "/../" + kInstalledDocumentation;
    if (IsFile(installed)) {
        return installed;
    }
    const std::string sourceTree = PV_SOURCE_README;
    return IsFile(sourceTree) ? sourceTree : installed;
}

} // namespace pv::shell::qt
