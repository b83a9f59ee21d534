/*
 * Points gettext at one language through the LANGUAGE variable and looks texts up in one catalogue
 * domain. useShellLanguage has to run before tr for its choice to count.
 */
#include "ports/glib/Translations.h"

#include <glib.h>
#include <libintl.h>

#include <clocale>
#include <cstring>

namespace calvento::glib {

void useShellLanguage(const std::string& language, const std::filesystem::path& catalogues)
{
    std::setlocale(LC_ALL, "");
    // gettext ignores LANGUAGE under the C locale; C.UTF-8 is there everywhere.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (!messages || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    // gettext names languages with underscores ("pt_BR"), localizations with dashes.
    std::string gettextName = language;
    for (auto& c : gettextName)
        c = c == '-' ? '_' : c;
    // LANGUAGE outranks the locale's own language, so an empty name is written out as "en".
    g_setenv("LANGUAGE", gettextName.empty() ? "en" : gettextName.c_str(), TRUE);
    bindtextdomain(kTextDomain, catalogues.c_str());
    bind_textdomain_codeset(kTextDomain, "UTF-8");
}

const char* tr(const char* english) { return dgettext(kTextDomain, english); }

std::string translatedWith(const char* translated, const std::string& value)
{
    std::string out = translated;
    // Replaces the first "%s" alone; a value that itself contains "%s" is not expanded, and a text
    // without one comes back unchanged.
    if (auto at = out.find("%s"); at != std::string::npos)
        out.replace(at, 2, value);
    return out;
}

} // namespace calvento::glib
