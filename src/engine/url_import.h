#pragma once

#include "engine/application.h"

namespace pv::engine {

// The list menu's "Import from a URL...": asks for an http:// or https:// URL, fetches the
// list there on a thread of its own while the window stays in use (compressed, up to 32 MiB,
// at most 5 redirects), reads it by its format as a pool's source is read (lines, JSON, CSV,
// or the addresses and tables of any page) and adds its proxies as an import does; says how
// many rows were added, or why nothing could be.
void ImportProxyUrl(Application& app);

} // namespace pv::engine
