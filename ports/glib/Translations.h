#pragma once

// The shell's own words (buttons, dialogs, the share activities) in the
// application's language: the one the App service reports, the first of
// the bundle's preferred localizations. English is the source; catalogues
// come from po/ (gettext domain "calvento").

#include <filesystem>
#include <string>

namespace calvento::glib {

inline constexpr const char* kTextDomain = "calvento";

// Chooses the language of the shell's words (and the toolkit's own); "" or
// an English one keeps the English source. The catalogues are
// FOLDER/LANG/LC_MESSAGES/calvento.mo. Call before the toolkit starts.
void useShellLanguage(const std::string& language, const std::filesystem::path& catalogues);

// The word in the chosen language; the English text when there is none.
const char* tr(const char* english);

// A translated text with "%s" replaced by the value (names, titles).
std::string translatedWith(const char* translated, const std::string& value);

} // namespace calvento::glib
