#pragma once

#include <string>

namespace pv::testing_support {

// The default feature string 百度一下, in UTF-8.
inline const std::string kFeatureUtf8 = "\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\x80\xE4\xB8\x8B";

// A page holding the default feature string, in UTF-8 as most sites serve it.
inline const std::string kFeaturePageUtf8 = "<html><title>" + kFeatureUtf8 + "</title></html>";

} // namespace pv::testing_support
