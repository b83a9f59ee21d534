/*
 * Marks a path by storing a fixed value in one extended attribute and finds the mark by comparing
 * against it.
 */
#include "platform/Xattr.h"

#include <string_view>
#include <sys/xattr.h>

namespace calvento::platform {

namespace {
constexpr const char* kBackupAttribute = "user.xdg.robots.backup";
constexpr std::string_view kExcluded = "false";
} // namespace

bool setExcludedFromBackup(const std::filesystem::path& path)
{
    return ::setxattr(path.c_str(), kBackupAttribute, kExcluded.data(), kExcluded.size(), 0) == 0;
}

bool isExcludedFromBackup(const std::filesystem::path& path)
{
    char value[16];
    // An absent attribute or a value over 16 bytes gives -1, which reads as not excluded.
    ssize_t n = ::getxattr(path.c_str(), kBackupAttribute, value, sizeof value);
    return n == ssize_t(kExcluded.size()) && std::string_view(value, size_t(n)) == kExcluded;
}

} // namespace calvento::platform
