/*
 * Checks how the XDG base directories are derived from the environment, first by the lookup itself
 * and then by the code that builds on it. Each case puts its variable and HOME into a
 * ScopedEnvironment through apply, then calls the function under test, which has to see the values
 * current at that moment. The second test reuses one environment for several calls, so values set
 * by an earlier apply stay in force until another one replaces them.
 */
#include "platform/XdgDirectories.h"

#include "platform/Container.h"
#include "platform/notifications/NotificationAgentFiles.h"
#include "platform/notifications/SqliteUserNotificationStore.h"
#include "ports/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace calvento::testing {
namespace {

namespace fs = std::filesystem;
using platform::XdgBaseDirectory;

// What each variable and HOME are for a case; nullopt: not set.
struct Environment {
    std::optional<std::string> variable;
    std::optional<std::string> home;
};

// An absent value is actively cleared, not skipped; otherwise the HOME of whoever runs the tests,
// or a value from an earlier apply, would show through.
void apply(ScopedEnvironment& environment, std::string_view variable, const Environment& values)
{
    for (auto& [name, value] : { std::pair { std::string(variable), values.variable }, std::pair { std::string("HOME"), values.home } })
        value ? environment.set(name, *value) : environment.clear(name);
}

TEST(XdgDirectories, TheVariableWhenAbsoluteElseItsDefaultUnderHome)
{
    // An empty or relative variable counts as not set, so "relative/data" with HOME /home/u gives
    // /home/u/.local/share. An absolute variable needs no HOME. With neither usable, as with
    // "config" and an empty HOME, there is no answer at all.
    struct Case {
        XdgBaseDirectory which;
        Environment environment;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        { XdgBaseDirectory::Data, { "/x/data", "/home/u" }, "/x/data" },
        { XdgBaseDirectory::Data, { std::nullopt, "/home/u" }, "/home/u/.local/share" },
        { XdgBaseDirectory::Data, { "relative/data", "/home/u" }, "/home/u/.local/share" },
        { XdgBaseDirectory::Data, { "", "/home/u" }, "/home/u/.local/share" },
        { XdgBaseDirectory::Config, { "/x/config", std::nullopt }, "/x/config" },
        { XdgBaseDirectory::Config, { std::nullopt, "/home/u" }, "/home/u/.config" },
        { XdgBaseDirectory::State, { std::nullopt, "/home/u" }, "/home/u/.local/state" },
        { XdgBaseDirectory::State, { "/x/state", "/home/u" }, "/x/state" },
        { XdgBaseDirectory::State, { std::nullopt, std::nullopt }, std::nullopt },
        { XdgBaseDirectory::Config, { "config", "" }, std::nullopt },
    };
    for (auto& c : cases) {
        ScopedEnvironment environment;
        // The name comes from the code under test, so this table does not pin it down; the literal
        // names in the next test do.
        auto variable = platform::xdgVariable(c.which);
        apply(environment, variable, c.environment);
        EXPECT_EQ(platform::xdgBaseDirectory(c.which), c.expected)
            << variable << "=" << c.environment.variable.value_or("(unset)") << " HOME=" << c.environment.home.value_or("(unset)");
    }
}

// Each of the lookup's users keeps its own answer for a missing home: the
// containers fall back to the temporary folder, the store and the agent's
// registration say which variable is missing.
TEST(XdgDirectories, EachUserKeepsItsOwnFallback)
{
    {
        ScopedEnvironment environment;
        apply(environment, "XDG_DATA_HOME", { std::nullopt, "/home/u" });
        EXPECT_EQ(platform::Container::defaultRoot("com.example.app"), "/home/u/.local/share/calvento/containers/com.example.app");
        apply(environment, "XDG_DATA_HOME", { std::nullopt, std::nullopt });
        // Two fallbacks meet here: no home leads to the temporary folder, and an empty identifier
        // becomes "unidentified".
        EXPECT_EQ(platform::Container::defaultRoot(""), fs::temp_directory_path() / "calvento" / "containers" / "unidentified");
    }
    {
        ScopedEnvironment environment;
        apply(environment, "XDG_STATE_HOME", { "/x/state", std::nullopt });
        // HOME is unset here, which shows that an absolute XDG_STATE_HOME is enough by itself.
        EXPECT_EQ(platform::SqliteUserNotificationStore::defaultRoot().value(), "/x/state/calvento");
        apply(environment, "XDG_STATE_HOME", { std::nullopt, std::nullopt });
        auto none = platform::SqliteUserNotificationStore::defaultRoot();
        ASSERT_FALSE(none.ok());
        EXPECT_EQ(none.error().description, "Neither XDG_STATE_HOME nor HOME is set");
    }
    {
        ScopedEnvironment environment;
        apply(environment, "XDG_DATA_HOME", { std::nullopt, "/home/u" });
        // Both calls set HOME and the later one wins, so they have to give the same value for the
        // data path to stay under /home/u.
        apply(environment, "XDG_CONFIG_HOME", { "/x/config", "/home/u" });
        auto paths = platform::notificationAgentRegistrationPaths();
        ASSERT_TRUE(paths.ok());
        // Compares the directories and leaves the file names open.
        EXPECT_EQ(paths->dbusService.parent_path(), "/home/u/.local/share/dbus-1/services");
        EXPECT_EQ(paths->autostart.parent_path(), "/x/config/autostart");
        // This clears XDG_CONFIG_HOME and HOME, while XDG_DATA_HOME is still cleared from the
        // first apply. Both directories are now unavailable, and the error names the data one.
        apply(environment, "XDG_CONFIG_HOME", { std::nullopt, std::nullopt });
        auto none = platform::notificationAgentRegistrationPaths();
        ASSERT_FALSE(none.ok());
        EXPECT_EQ(none.error().description, "Neither XDG_DATA_HOME nor HOME is set");
    }
}

} // namespace
} // namespace calvento::testing
