/*
 * Strips an optional "#", checks the length and decodes all digits into a fixed array before
 * combining any, so malformed text never yields a partly filled colour.
 */
#include "bridge/Color.h"

#include "base/Hex.h"

namespace calvento {

std::optional<Color> parseHexColor(std::string_view text)
{
    if (text.starts_with('#'))
        text.remove_prefix(1);
    if (text.size() != 3 && text.size() != 6 && text.size() != 8)
        return std::nullopt;
    int digits[8] {};
    for (size_t i = 0; i < text.size(); ++i) {
        digits[i] = hexDigitValue(text[i]);
        if (digits[i] < 0)
            return std::nullopt;
    }
    auto channel = [&](size_t i) { return (digits[2 * i] * 16 + digits[2 * i + 1]) / 255.0; };
    // A short digit stands for itself doubled: "f" is 15 * 17 = 255, the same as "ff".
    if (text.size() == 3)
        return Color { digits[0] * 17 / 255.0, digits[1] * 17 / 255.0, digits[2] * 17 / 255.0, 1.0 };
    return Color { channel(0), channel(1), channel(2), text.size() == 8 ? channel(3) : 1.0 };
}

} // namespace calvento
