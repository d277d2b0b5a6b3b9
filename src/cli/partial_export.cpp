/*
 * Creates the export's .partial file with system calls, so that its mode is 0600 before any row is
 * written. It then opens the file again as the ofstream the rows are streamed to.
 */
#include "cli/partial_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pv::cli {

std::unique_ptr<PartialExport> PartialExport::Create(const std::string& exportPath) {
    struct stat status {};
    // A failed stat, as when the export does not exist yet, lets creation go on.
    if (::stat(exportPath.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return nullptr;
    }
    std::string path = exportPath + ".partial";
    // O_NOFOLLOW refuses a symbolic link at the final path component.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return nullptr;
    }
    // One left by an earlier run keeps its mode otherwise.
    const bool private_ = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!private_) {
        return nullptr;
    }
    std::unique_ptr<PartialExport> partial(new PartialExport(std::move(path)));
    if (!partial->file_) {
        return nullptr;
    }
    return partial;
}

PartialExport::PartialExport(std::string path)
    : path_(std::move(path))
    , file_(path_, std::ios::binary | std::ios::trunc) {}

void PartialExport::Remove() {
    file_.close();
    ::unlink(path_.c_str());
}

} // namespace pv::cli
