/*
 * Turns a sound name into a platform sound by comparing it with real folder listings.
 * resolveNotificationSound splits the name at its last dot, lists the lookup folders in turn and
 * tests the sorted entries, first for equality, then with matchesHashedSoundName. A hit yields
 * "folder/entry"; when nothing fits, the name goes back exactly as it came. No state is kept
 * between calls, so the folders are read anew.
 */
#include "services/local-notifications/Sounds.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace calvento::local_notifications {

namespace {

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsFolded(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldAscii(x) == foldAscii(y); });
}

// The entries' names, or nothing when the folder cannot be listed. Sorted,
// so that the first match does not depend on the file system's order.
std::optional<std::vector<std::string>> listFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    std::vector<std::string> names;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::nullopt;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

bool matchesHashedSoundName(std::string_view entry, std::string_view base, std::string_view extension)
{
    // base + "__" + at least one character + "." + extension.
    auto fixed = base.size() + 2 + 1 + extension.size();
    // With base alarm and extension wav the shortest match has 5 + 2 + 1 + 1 + 3 = 12 characters.
    // Past this check the offsets used below stay inside the entry.
    if (entry.size() < fixed + 1)
        return false;
    if (!equalsFolded(entry.substr(0, base.size()), base) || entry.substr(base.size(), 2) != "__")
        return false;
    // alarm__3fa9c.wav has 16 characters, so the dot is expected at 16 - 3 - 1 = 12 and the middle
    // is 3fa9c.
    auto suffixStart = entry.size() - extension.size() - 1;
    if (entry[suffixStart] != '.' || !equalsFolded(entry.substr(suffixStart + 1), extension))
        return false;
    // "." matches any character but a line break.
    auto middle = entry.substr(base.size() + 2, suffixStart - base.size() - 2);
    return middle.find_first_of("\n\r") == std::string_view::npos;
}

platform::NotificationSound resolveNotificationSound(const platform::Bundle* bundle, std::string_view name)
{
    auto asPassed = platform::NotificationSound { std::string(name) };
    auto slash = name.rfind('/');
    auto lastComponent = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = lastComponent.rfind('.');
    if (dot == std::string_view::npos || !bundle)
        return asPassed;
    auto extension = lastComponent.substr(dot + 1);
    if (extension.empty())
        return asPassed;
    // Cut from the whole name, not from lastComponent, so a directory part stays in base.
    auto base = name.substr(0, name.size() - extension.size() - 1);
    auto exact = std::string(base) + "." + std::string(extension);

    for (auto folder : kSoundFolders) {
        auto entries = listFolder(bundle->resourcePath() / folder);
        // A folder that cannot be listed is skipped, not reported.
        if (!entries)
            continue;
        auto named = [&](const std::string& entry) { return platform::NotificationSound { std::string(folder) + "/" + entry }; };
        if (std::find(entries->begin(), entries->end(), exact) != entries->end())
            return named(exact);
        // The exact comparison above minds letter case, this one does not. The next folder is
        // tried only when both find nothing here.
        for (auto& entry : *entries)
            if (matchesHashedSoundName(entry, base, extension))
                return named(entry);
    }
    return asPassed;
}

} // namespace calvento::local_notifications
