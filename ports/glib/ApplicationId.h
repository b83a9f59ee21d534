#pragma once

// The application id (GApplication id, bus name, desktop entry name) of a
// bundle identifier, shared by the application and the notification agent.

#include <string>

namespace calvento::glib {

// "com.example.My App" -> "com.example.My_App"; always a valid application id.
std::string applicationIdFor(const std::string& bundleIdentifier);

} // namespace calvento::glib
