#pragma once

#include <fstream>
#include <memory>
#include <string>

namespace pv::cli {

// The rows of a run with an export file, written beside it as their checks end
// ("FILE.partial", flushed a line at a time), so that a run killed before its end leaves what
// it found. The export, written whole at the end, replaces it.
class PartialExport {
public:
    // Creates the file beside `exportPath`, readable by its owner only (it holds logins), when
    // the export is a file or not there yet; nothing for a pipe or device, or when the file
    // cannot be created.
    static std::unique_ptr<PartialExport> Create(const std::string& exportPath);

    std::ostream& Stream() { return file_; }
    const std::string& Path() const { return path_; }
    // The export is complete: the partial file goes.
    void Remove();
    void Close() { file_.close(); }

private:
    explicit PartialExport(std::string path);

    std::string path_;
    std::ofstream file_;
};

} // namespace pv::cli
