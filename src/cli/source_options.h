#pragma once

#include "cli/pool_options.h"

#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace pv::cli {

// The texts of the source commands' options, read once CLI11 has parsed them.
struct SourceTexts {
    std::string name;
    std::string every = "30m";
    std::string protocol;
    std::string via;
    std::string format;
    std::optional<double> minYield;
    std::string listFormat = "txt";
};

struct SourceSubcommands {
    CLI::App* source = nullptr;
    CLI::App* add = nullptr;
    CLI::App* list = nullptr;
    CLI::App* remove = nullptr;
    CLI::App* fetch = nullptr;

    bool WithSecondName() const; // add, remove, fetch: POOL then a location or a name
    bool Parsed() const;
};

// `pool source add|list|remove|fetch` under `pool`.
SourceSubcommands AddSourceCommands(CLI::App& pool, PoolCommand& command, SourceTexts& texts);

// Sets the command's kind and settings from what was given; false, with the reason told to
// `err`, for a source that cannot be: another scheme than http(s), a file that cannot be read,
// an interval under a minute, a proxy to fetch through that is no proxy.
bool ReadSourceTexts(const SourceSubcommands& sub, PoolCommand& command, const SourceTexts& texts,
                     std::ostream& err);

} // namespace pv::cli
