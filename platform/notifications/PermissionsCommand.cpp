/*
 * Stores one authorization decision for an application and reports it. The arguments are checked
 * before the store is opened, so a mistyped command changes nothing. The exit status is 2 for
 * wrong usage, 1 when the store can't be found, opened or written, and 0 on success.
 */
#include "platform/notifications/PermissionsCommand.h"

#include "platform/Bundle.h"
#include "platform/notifications/SqliteUserNotificationStore.h"

#include <ostream>

namespace calvento::platform {

namespace {

constexpr const char* kUsage = "usage: calvento permissions BUNDLE notifications grant|deny|provisional|reset\n";

// None means an unknown action; "reset" is a real status, so the two stay distinct.
std::optional<AuthorizationStatus> statusFor(const std::string& action)
{
    if (action == "grant")
        return AuthorizationStatus::Authorized;
    if (action == "deny")
        return AuthorizationStatus::Denied;
    if (action == "provisional")
        return AuthorizationStatus::Provisional;
    if (action == "reset")
        return AuthorizationStatus::NotDetermined;
    return std::nullopt;
}

// Yields the identifier of a bundle folder that opens; any other argument is returned unchanged
// and serves as the identifier itself.
std::string bundleIdentifier(const std::string& bundle)
{
    std::error_code ec;
    if (std::filesystem::is_directory(bundle, ec))
        if (auto opened = Bundle::open(bundle, {}); opened.ok())
            return (*opened)->identifier();
    return bundle;
}

} // namespace

int runPermissionsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.size() != 3 || args[1] != "notifications") {
        err << kUsage;
        return 2;
    }
    auto status = statusFor(args[2]);
    if (!status) {
        err << kUsage;
        return 2;
    }
    auto identifier = bundleIdentifier(args[0]);
    auto path = SqliteUserNotificationStore::defaultPath(identifier);
    if (!path.ok()) {
        err << "calvento permissions: " << path.error().description << "\n";
        return 1;
    }
    // Damage found on the way is repaired and reported, so the decision can still be stored.
    auto store = SqliteUserNotificationStore::open(*path, { .report = [&err](const std::string& line) { err << line << "\n"; } });
    if (!store.ok()) {
        err << "calvento permissions: " << store.error().description << "\n";
        return 1;
    }
    // The decision goes in as a list of one change, and success is printed only after `apply` has
    // accepted it.
    auto written = (*store)->apply({ StoreChange::SetAuthorization { *status } });
    if (!written.ok()) {
        err << "calvento permissions: " << written.error().description << "\n";
        return 1;
    }
    // Indexed by the numeric value of the status, so the order must follow the enumerators.
    // `statusFor` never yields the last name, which keeps its place in the table.
    constexpr const char* kNames[] = { "not determined", "denied", "granted", "provisional", "ephemeral" };
    out << "notifications for " << identifier << ": " << kNames[int(*status)] << "\n";
    return 0;
}

} // namespace calvento::platform
