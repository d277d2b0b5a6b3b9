#pragma once

#include <span>

namespace pv::shell::qt {

// The context under which the window's translations hold the program's own texts.
inline constexpr char kProgramTextContext[] = "ProgramTexts";

// Every text of the program's own that the window shows, as the engine writes it (UTF-8),
// one line each: whole texts, and patterns where %1, %2 stand for what the engine fills in
// (a number, a path). Qt's translation tools read this list; the window looks each shown
// line up in it.
std::span<const char* const> ProgramTextCatalogue();

} // namespace pv::shell::qt
