#pragma once

// Text to URL, as the web layer's strings are converted: an RFC 3986
// reference made only of URL characters (percent escapes well formed), not
// empty; it may lack a scheme.

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace calvento {

struct UrlText {
    std::string text;
    std::string scheme; // empty without one

    std::string lowercasedScheme() const
    {
        std::string out = scheme;
        for (auto& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }
};

inline std::optional<UrlText> convertToUrl(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                || !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return std::nullopt;
            continue;
        }
        if (!std::isalnum(c) && allowed.find(static_cast<char>(c)) == std::string_view::npos)
            return std::nullopt;
    }
    UrlText url { std::string(text), {} };
    auto colon = text.find(':');
    auto delimiter = text.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 && (delimiter == std::string_view::npos || colon < delimiter)
        && std::isalpha(static_cast<unsigned char>(text[0]))) {
        auto scheme = text.substr(0, colon);
        bool valid = true;
        for (unsigned char c : scheme)
            valid &= std::isalnum(c) || c == '+' || c == '-' || c == '.';
        if (valid)
            url.scheme = std::string(scheme);
        else if (delimiter == std::string_view::npos || colon < delimiter)
            return std::nullopt; // a colon in the first segment of a relative reference
    }
    return url;
}

} // namespace calvento
