/*
 * Turns locale settings into language tags and matches them against a bundle's localizations.
 * userLanguages reads the variables through a lookup function, so the process environment is just
 * one possible source, and builds a list without duplicates. preferredLocalizations then walks
 * that list in order and returns at most one name, spelled as it is in the available list.
 */
#include "platform/Languages.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace calvento::platform {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = char(std::tolower(uint8_t(c)));
    return out;
}

std::string normaliseTag(std::string_view tag)
{
    std::string out(tag);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

std::string languageOf(std::string_view tag)
{
    // Without a separator the position is npos and substr keeps the whole tag, so "de" and "de_AT"
    // both give "de".
    auto dash = tag.find_first_of("-_");
    return lower(tag.substr(0, dash));
}

} // namespace

std::optional<std::string> languageTagFromLocale(std::string_view locale)
{
    auto cut = locale.find_first_of(".@");
    auto name = locale.substr(0, cut);
    if (name.empty() || name == "C" || name == "POSIX")
        return std::nullopt;
    return normaliseTag(name);
}

std::vector<std::string> userLanguages(const EnvironmentLookup& env)
{
    std::vector<std::string> out;
    auto add = [&](std::string_view locale) {
        // Drops a repeated tag at its later place: LANGUAGE=de:en with LANG=de_DE.UTF-8 gives de,
        // en, de-DE, while LANG=en adds nothing.
        if (auto tag = languageTagFromLocale(locale); tag && std::find(out.begin(), out.end(), *tag) == out.end())
            out.push_back(*tag);
    };
    // gettext ignores LANGUAGE when the locale is C; a plain "LANG=C" run
    // therefore has no preference at all.
    std::optional<std::string> locale;
    // The first variable that is set and not empty wins; the later ones are not read.
    for (auto name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        if (auto v = env(name); v && !v->empty()) {
            locale = *v;
            break;
        }
    }
    // The list also counts when no locale variable is set. LANG=C with LANGUAGE=de skips it, and
    // the result is empty.
    if (auto list = env("LANGUAGE"); list && !list->empty() && !(locale && !languageTagFromLocale(*locale))) {
        std::string_view rest(*list);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            // An empty entry, as in "de::en", yields no tag and is passed over.
            add(rest.substr(0, colon));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (locale)
        add(*locale);
    return out;
}

std::vector<std::string> userLanguagesFromProcessEnvironment()
{
    return userLanguages([](std::string_view name) -> std::optional<std::string> {
        if (const char* v = std::getenv(std::string(name).c_str()))
            return std::string(v);
        return std::nullopt;
    });
}

std::vector<std::string> preferredLocalizations(const std::vector<std::string>& available,
    const std::vector<std::string>& preferredLanguages, const std::optional<std::string>& developmentLocalization)
{
    std::vector<std::string> usable;
    for (auto& a : available)
        if (a != "Base")
            usable.push_back(a);
    if (usable.empty())
        return {};
    // Each wanted language goes through all three passes before the next is tried: with de-AT, en
    // wanted and de-CH, en available, the result is de-CH, not en.
    for (auto& want : preferredLanguages) {
        auto wantTag = lower(normaliseTag(want));
        for (auto& a : usable)
            if (lower(normaliseTag(a)) == wantTag)
                return { a };
        auto wantLanguage = languageOf(want);
        for (auto& a : usable)
            if (lower(normaliseTag(a)) == wantLanguage)
                return { a };
        for (auto& a : usable)
            if (languageOf(a) == wantLanguage)
                return { a };
    }
    if (developmentLocalization) {
        for (auto& a : usable)
            if (lower(a) == lower(*developmentLocalization))
                return { a };
    }
    // The front depends on the caller's order, so the caller should pass a stable one.
    return { usable.front() };
}

} // namespace calvento::platform
