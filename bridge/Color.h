#pragma once

// The bridge's hex-colour parser: "#RGB", "#RRGGBB" or "#RRGGBBAA", with or
// without the "#". Anything else yields no colour.

#include <optional>
#include <string_view>

namespace calvento {

struct Color {
    double red { 0 }, green { 0 }, blue { 0 }, alpha { 1 }; // 0...1
    friend bool operator==(const Color&, const Color&) = default;
};

std::optional<Color> parseHexColor(std::string_view text);

} // namespace calvento
