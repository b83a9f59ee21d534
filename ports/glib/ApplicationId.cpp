/*
 * Turns a bundle identifier into a valid application id by cleaning each dot-separated element,
 * joining them again and checking the result with GIO.
 */
#include "ports/glib/ApplicationId.h"

#include <gio/gio.h>

#include <cctype>
#include <vector>

namespace calvento::glib {

std::string applicationIdFor(const std::string& bundleIdentifier)
{
    std::vector<std::string> elements;
    std::string current;
    auto flush = [&] {
        if (current.empty())
            return;
        // An element must not start with a digit: "com.3d.tool" becomes "com._3d.tool".
        if (std::isdigit(static_cast<unsigned char>(current[0])))
            current.insert(current.begin(), '_');
        elements.push_back(current);
        current.clear();
    };
    for (char c : bundleIdentifier) {
        if (c == '.')
            flush();
        else
            current += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
    }
    flush();
    // An id needs two elements, so "Editor" becomes "app.calvento.Editor" and an empty identifier
    // "app.calvento".
    if (elements.size() < 2)
        elements.insert(elements.begin(), { "app", "calvento" });
    std::string id;
    for (auto& e : elements)
        id += (id.empty() ? "" : ".") + e;
    // The cut can leave a trailing dot, which the check below turns into the fallback id.
    if (id.size() > 255)
        id.resize(255);
    return g_application_id_is_valid(id.c_str()) ? id : "app.calvento.unidentified";
}

} // namespace calvento::glib
