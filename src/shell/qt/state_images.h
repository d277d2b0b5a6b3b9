#pragma once

#include <QIcon>
#include <QPixmap>
#include <array>

namespace pv::shell::qt {

inline constexpr int kStateImageSize = 14;

// The four state images of the proxy list, in the order of proxylist::StateImage: a blue
// round badge with a question mark (not verified), a green one with a tick (valid), an
// orange one with a cross (invalid) and a red square badge with an exclamation mark (valid
// but slow), each with a thin light blue-grey rim. Drawn here, 14x14 with transparency.
std::array<QPixmap, 4> DrawStateImages();

// The window's icon: the valid badge, large (48x48 and the smaller sizes a desktop asks).
QIcon DrawWindowIcon();

} // namespace pv::shell::qt
