#pragma once

#include "shell/skin.h"

namespace pv::shell {

// The skin module and style file built with the program and carried inside it.
SkinFiles EmbeddedSkin();

} // namespace pv::shell
