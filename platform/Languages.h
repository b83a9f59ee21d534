#pragma once

// The user's language settings, most preferred first, as BCP 47-style tags
// ("de-AT", "en"). Read from LANGUAGE (a colon list), then LC_ALL,
// LC_MESSAGES and LANG, the way gettext reads them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvento::platform {

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

std::vector<std::string> userLanguages(const EnvironmentLookup& env);
std::vector<std::string> userLanguagesFromProcessEnvironment();

// "de_AT.UTF-8@euro" -> "de-AT"; "C" and "POSIX" give nothing.
std::optional<std::string> languageTagFromLocale(std::string_view locale);

// Chooses from the available localizations the one that best fits the
// preferred languages (exact tag first, then the language alone, then a
// localization that shares the language), falling back to the development
// localization and then the first available. Empty when none is available.
std::vector<std::string> preferredLocalizations(const std::vector<std::string>& available,
    const std::vector<std::string>& preferredLanguages, const std::optional<std::string>& developmentLocalization);

} // namespace calvento::platform
