#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace pv::cli {

// Writes `lines` as a list file of its own in `dir` (list1.txt, list2.txt, ...); its path.
inline std::string WriteListFile(const testing_support::TempDir& dir,
                                 const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    std::string path;
    for (int n = 1; path.empty() || std::filesystem::exists(path); ++n) {
        path = dir.File("list" + std::to_string(n) + ".txt");
    }
    testing_support::WriteBytes(path, text);
    return path;
}

} // namespace pv::cli
