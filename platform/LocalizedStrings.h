#pragma once

// Strings tables (*.strings): "key" = "value"; pairs with C and C++
// comments, the escapes \n \t \r \" \\ \' \0 and \Uxxxx, unquoted words as
// keys or values, UTF-8 or UTF-16 text (with a byte order mark). A table in
// property-list form (XML or binary) is read as a dictionary of strings.

#include "base/Result.h"
#include "platform/Bundle.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace calvento::platform {

using StringsTable = std::unordered_map<std::string, std::string>;

Result<StringsTable> parseStringsText(std::string_view bytes);
Result<StringsTable> readStringsFile(const std::filesystem::path& file);

// The table <name>.strings of the bundle's first preferred localization that
// has one; empty when none has (or it cannot be read).
StringsTable loadLocalizedStrings(const Bundle& bundle, std::string_view tableName);

} // namespace calvento::platform
