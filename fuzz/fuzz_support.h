#pragma once

#include "text/cp936_char.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property every input must keep. Unlike assert it stays in release builds, and the abort
// is what libFuzzer records as a crash and the replay test as a failure.
#define PV_FUZZ_CHECK(condition)                                                                   \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace pv::fuzz {

// The first occurrence of `part` that begins at a character start, found by trying every
// character start in turn: slow and plainly right, for checking the program's searches.
inline std::size_t NaiveFindAtCharacterStart(std::string_view text, std::string_view part) {
    for (std::size_t pos = 0;; pos += text::CharLengthAt(text, pos)) {
        if (text.substr(pos).starts_with(part)) {
            return pos;
        }
        if (pos >= text.size()) {
            return std::string_view::npos;
        }
    }
}

} // namespace pv::fuzz
