#pragma once

// The URL schemes an application may claim from the desktop (CFBundleURLTypes).

#include "base/Result.h"

#include <string>
#include <string_view>
#include <vector>

namespace calvento::platform {

// A scheme as URLs spell it: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool isUrlSchemeSyntax(std::string_view scheme);
// Schemes that belong to the web, the system or this shell, whatever their case.
bool isReservedScheme(std::string_view scheme);
// Every scheme is well-formed and free to take; the error names the first
// that is not and why.
Result<void> checkAppUrlSchemes(const std::vector<std::string>& schemes);

} // namespace calvento::platform
