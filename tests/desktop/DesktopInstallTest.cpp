/*
 * Checks the way from an app bundle to its place on a Linux desktop: identity and metadata read
 * from Info.plist, scheme checks, the desktop entry, icon folders, default handlers and the
 * notification agent's start-up files. TemporaryBundle supplies a bundle on disk, and
 * RegistrationHome points the XDG variables at a private folder, so it must exist before anything
 * is registered. Both clean up when destroyed. The agent tests write registrations, run the repair
 * or removal, then read the files back. The last test runs whole commands on broken property lists
 * and compares their messages.
 */
#include "ports/distribution/AppIdentity.h"
#include "ports/distribution/DesktopInstall.h"
#include "ports/distribution/DebianPackage.h"
#include "platform/formats/AppUrlScheme.h"
#include "platform/formats/KeyFileWriter.h"
#include "platform/notifications/NotificationAgentFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace calvento;
using namespace calvento::distribution;
namespace fs = std::filesystem;

namespace {

// Makes a small bundle on disk with an Info.plist, and removes the folder with the object. Paths
// taken from it are of use just as long as it lives.
class TemporaryBundle {
public:
    // The text goes into the plist's dict unescaped, so it must be complete key and value
    // elements, with any special character already written as XML.
    explicit TemporaryBundle(const std::string& extraKeys)
    {
        char pattern[] = "/tmp/calvento-desktop-XXXXXX";
        m_root = mkdtemp(pattern);
        fs::create_directories(m_root / "public");
        // The stream is a temporary, so the plist is complete on disk when the constructor
        // returns.
        std::ofstream(m_root / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                                "<key>CFBundleIdentifier</key><string>com.example.notes</string>"
                                                "<key>CFBundleDisplayName</key><string>Notes</string>"
                                             << extraKeys << "</dict></plist>";
    }
    ~TemporaryBundle() { fs::remove_all(m_root); }
    const fs::path& path() const { return m_root; }
    // Opens the bundle anew at each call, so files a test has added since the last call are seen.
    // The bundle must open, as the result is dereferenced unchecked.
    AppIdentity identity() const { return AppIdentity::of(**platform::Bundle::open(m_root, {})); }

private:
    fs::path m_root;
};

} // namespace

TEST(DesktopInstall, ReservedSchemesAreRefusedWhateverTheirCase)
{
    for (auto scheme : { "http", "HTTPS", "file", "ftp", "ws", "wss", "mailto", "javascript", "data", "about", "blob",
             "app", "View-Source", "tel", "ssh", "smb" })
        EXPECT_TRUE(platform::isReservedScheme(scheme)) << scheme;
    // The whole name has to match: https-notes begins like a reserved scheme but is not one.
    EXPECT_FALSE(platform::isReservedScheme("notes"));
    EXPECT_FALSE(platform::isReservedScheme("https-notes"));
}

TEST(DesktopInstall, OnlyWellFormedFreeSchemesMayBeClaimed)
{
    struct Case {
        std::vector<std::string> schemes;
        // Part of the expected message, not the whole of it.
        const char* refusal; // nullptr: accepted
    } cases[] = {
        { { "notes", "notes-x", "com.example.notes", "x+y", "N0tes" }, nullptr },
        { {}, nullptr },
        { { "notes", "Mailto" }, "\"Mailto\" belongs to" },
        { { "zz\nx-scheme-handler/https" }, "\"zz\\x0Ax-scheme-handler/https\" is not a scheme" },
        { { "1notes" }, "is not a scheme" },
        { { "no tes" }, "is not a scheme" },
        { { "notes;x" }, "is not a scheme" },
        { { "notes/x" }, "is not a scheme" },
        { { "-notes" }, "is not a scheme" },
        { { "n\xc3\xb6tes" }, "is not a scheme" },
        { { "" }, "is not a scheme" },
    };
    // One bad scheme refuses the whole list, as notes with Mailto shows, while an empty list
    // passes. A line break is shown in the message as \x0A, so the message itself stays on one
    // line.
    for (auto& c : cases) {
        auto checked = platform::checkAppUrlSchemes(c.schemes);
        if (!c.refusal) {
            // front() on an empty vector is undefined, and the accepted cases include an empty
            // list.
            EXPECT_TRUE(checked.ok()) << (c.schemes.empty() ? "" : c.schemes.front());
            continue;
        }
        ASSERT_FALSE(checked.ok()) << c.schemes.back();
        EXPECT_NE(checked.error().description.find(c.refusal), std::string::npos) << checked.error().description;
    }
}

TEST(DesktopInstall, TheEntryOpensUrlsAndNamesItsSchemesClassAndIcon)
{
    // Fills the entry by hand, without a bundle, so the text depends on these fields alone.
    DesktopEntry entry;
    entry.name = "Notes\nPlus";
    entry.exec = { "/opt/calvento", "open", "%u", "/home/a b/notes" };
    entry.tryExec = "/opt/calvento";
    entry.icon = "com.example.notes";
    // The capital N is on purpose: the scheme must come out in lower case in MimeType below.
    entry.schemes = { "Notes", "notes-x" };
    entry.startupWmClass = "com.example.notes";
    entry.metadata = { "Takes notes", { "Office", "Utility" }, { "notes", "memo" } };
    auto written = entry.text();
    ASSERT_TRUE(written.ok()) << written.error().description;
    auto& text = *written;
    // Searching backwards from position 0 can match nowhere but at the start, so this tests the
    // prefix.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    // The line breaks on both sides make each search match a complete line, not part of a longer
    // key or value.
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=Notes\\nPlus\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=/opt/calvento open %u \"/home/a b/notes\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTryExec=/opt/calvento\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/notes;x-scheme-handler/notes-x;\n"), std::string::npos);
    EXPECT_NE(text.find("\nStartupWMClass=com.example.notes\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=com.example.notes\n"), std::string::npos);
    EXPECT_NE(text.find("\nComment=Takes notes\n"), std::string::npos);
    EXPECT_NE(text.find("\nCategories=Office;Utility;\n"), std::string::npos);
    EXPECT_NE(text.find("\nKeywords=notes;memo;\n"), std::string::npos);
    // Either key could keep the app out of the menus, so neither may appear.
    EXPECT_EQ(text.find("NoDisplay"), std::string::npos);
    EXPECT_EQ(text.find("Hidden"), std::string::npos);
}

TEST(DesktopInstall, MetadataComesFromDocumentedBundleKeys)
{
    struct Case {
        // Raw plist elements, added to the identifier and display name that each bundle has.
        const char* keys;
        DesktopMetadata metadata;
        const char* refusal;
    } cases[] = {
        { "", { "", { "Utility" }, {} }, nullptr },
        { "<key>CalventoComment</key><string>Takes notes</string>"
          "<key>CalventoCategories</key><array><string>Office</string><string>X-Notes</string></array>"
          "<key>CalventoKeywords</key><array><string>memo</string><string>jot</string></array>",
            { "Takes notes", { "Office", "X-Notes" }, { "memo", "jot" } }, nullptr },
        { "<key>CalventoCategories</key><string>Office;Utility;</string>", { "", { "Office", "Utility" }, {} }, nullptr },
        { "<key>CalventoCategories</key><array><string>Office\nName=x</string></array>", {}, "is not a menu category" },
        { "<key>CalventoCategories</key><integer>3</integer>", {}, "must be an array of strings" },
        { "<key>CalventoComment</key><array/>", {}, "must be a string" },
        { "<key>CalventoKeywords</key><array><string>a;b</string></array>", {}, "holds a \";\"" },
    };
    // Without any keys the category falls back to Utility. Categories may also be one string,
    // split at semicolons, so Office;Utility; gives two entries and no empty third. In the other
    // cases the wrong type, a line break or a semicolon inside a keyword is refused.
    for (auto& c : cases) {
        TemporaryBundle bundle(c.keys);
        auto opened = platform::Bundle::open(bundle.path(), {});
        ASSERT_TRUE(opened.ok());
        auto metadata = desktopMetadataOf(**opened);
        if (c.refusal) {
            ASSERT_FALSE(metadata.ok()) << c.keys;
            // Looks for the part that tells the cases apart, so that a refusal for some other
            // reason does not pass.
            EXPECT_NE(metadata.error().description.find(c.refusal), std::string::npos) << metadata.error().description;
            continue;
        }
        ASSERT_TRUE(metadata.ok()) << c.keys << ": " << metadata.error().description;
        EXPECT_EQ(metadata->comment, c.metadata.comment) << c.keys;
        EXPECT_EQ(metadata->categories, c.metadata.categories) << c.keys;
        EXPECT_EQ(metadata->keywords, c.metadata.keywords) << c.keys;
    }
}

TEST(DesktopInstall, ABundleWhoseTextCannotBeWrittenIsRefusedBeforeInstall)
{
    // &#10; is a line feed to the XML parser. The scheme therefore reaches the check with a real
    // line break, followed by what would be a second handler.
    TemporaryBundle hostile("<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array>"
                            "<string>zz&#10;x-scheme-handler/https</string></array></dict></array>");
    auto opened = platform::Bundle::open(hostile.path(), {});
    ASSERT_TRUE(opened.ok());
    // The check takes the opened bundle and the identity and must fail here already, before any
    // file is written.
    auto checked = checkDesktopRegistration(**opened, hostile.identity());
    ASSERT_FALSE(checked.ok());
    EXPECT_NE(checked.error().description.find("is not a scheme"), std::string::npos) << checked.error().description;

    TemporaryBundle plain("");
    opened = platform::Bundle::open(plain.path(), {});
    ASSERT_TRUE(opened.ok());
    auto identity = plain.identity();
    // XML 1.0 cannot carry U+0001 even as a character reference, so the name is changed after the
    // identity has been read.
    identity.displayName = "No\x01tes";
    checked = checkDesktopRegistration(**opened, identity);
    ASSERT_FALSE(checked.ok());
    EXPECT_NE(checked.error().description.find("U+0001"), std::string::npos) << checked.error().description;
}

TEST(DesktopInstall, IconsGoToTheHicolorFolderOfTheirSize)
{
    // Sizes without a folder of their own go down to a standard one: 100 gives 96x96, and 1024
    // gives the largest here, 512x512.
    EXPECT_EQ(hicolorSizeFolder(256), "256x256");
    EXPECT_EQ(hicolorSizeFolder(100), "96x96");
    EXPECT_EQ(hicolorSizeFolder(1024), "512x512");
    auto size = pngSize(fs::path(CALVENTO_SOURCE_DIR) / "bundle" / "icon.png");
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, std::pair(256, 256));
    // A file that is not a PNG gives no size instead of a wrong one.
    EXPECT_EQ(pngSize(fs::path(CALVENTO_SOURCE_DIR) / "bundle" / "Info.plist"), std::nullopt);

    InstallPlace place { "/data", false };
    AppIdentity identity;
    identity.applicationId = "com.example.notes";
    // A real file is needed because its pixel size, 256 by 256, picks the folder in the path
    // below.
    identity.iconFile = fs::path(CALVENTO_SOURCE_DIR) / "bundle" / "icon.png";
    EXPECT_EQ(place.iconFile(identity), "/data/icons/hicolor/256x256/apps/com.example.notes.png");
    // The upper-case extension still counts as SVG and is written in lower case. An SVG has no
    // pixel size to look up, so it goes to the scalable folder.
    identity.iconFile = "/b/icon.SVG";
    EXPECT_EQ(place.iconFile(identity), "/data/icons/hicolor/scalable/apps/com.example.notes.svg");
    EXPECT_EQ(place.desktopFile(identity), "/data/applications/com.example.notes.desktop");
    EXPECT_EQ(place.bundleCopy(identity), "/data/calvento/apps/com.example.notes");
}

TEST(AppIdentity, ComesFromTheInfoDictionary)
{
    // The icon is named without an extension, which leaves the lookup to find one. The second URL
    // type has no schemes and must add nothing to the list.
    TemporaryBundle bundle("<key>CFBundleIconFile</key><string>art/logo</string>"
                           "<key>CFBundleURLTypes</key><array>"
                           "<dict><key>CFBundleURLSchemes</key><array><string>notes</string><string>notes-x</string></array></dict>"
                           "<dict><key>CFBundleURLName</key><string>no schemes</string></dict>"
                           "</array>");
    fs::create_directories(bundle.path() / "art");
    std::ofstream(bundle.path() / "art" / "logo.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    auto identity = bundle.identity();
    EXPECT_EQ(identity.bundleIdentifier, "com.example.notes");
    EXPECT_EQ(identity.applicationId, "com.example.notes");
    EXPECT_EQ(identity.displayName, "Notes");
    EXPECT_EQ(identity.desktopFileName(), "com.example.notes.desktop");
    EXPECT_EQ(identity.schemes, (std::vector<std::string> { "notes", "notes-x" }));
    ASSERT_TRUE(identity.iconFile);
    EXPECT_EQ(*identity.iconFile, bundle.path() / "art" / "logo.svg");
    EXPECT_EQ(identity.iconExtension(), "svg");
    EXPECT_EQ(identity.iconUri(), "file://" + (bundle.path() / "art" / "logo.svg").string());

    // A PNG of the same name comes first.
    std::ofstream(bundle.path() / "art" / "logo.png") << "png";
    // Both files now exist and the PNG wins. Its content is just the letters png, so the choice
    // goes by file name and not by what is inside.
    EXPECT_EQ(*bundle.identity().iconFile, bundle.path() / "art" / "logo.png");
}

TEST(AppIdentity, AnIconOutsideTheBundleOrOfAnotherKindIsNone)
{
    // The name stays inside the bundle, but the link leads to a file outside it. A real icon is at
    // the other end, so a missing file is not the reason it is refused.
    TemporaryBundle linked("<key>CFBundleIconFile</key><string>logo.png</string>");
    fs::create_symlink(fs::path(CALVENTO_SOURCE_DIR) / "bundle" / "icon.png", linked.path() / "logo.png");
    EXPECT_EQ(linked.identity().iconFile, std::nullopt);

    TemporaryBundle climbing("<key>CFBundleIconFile</key><string>../icon.png</string>");
    EXPECT_EQ(climbing.identity().iconFile, std::nullopt);

    TemporaryBundle other("<key>CFBundleIconFile</key><string>logo.ico</string>");
    std::ofstream(other.path() / "logo.ico") << "ico";
    EXPECT_EQ(other.identity().iconFile, std::nullopt);

    TemporaryBundle none("");
    EXPECT_EQ(none.identity().iconFile, std::nullopt);
    // Without an icon the URI is an empty string, so callers need not look at iconFile first.
    EXPECT_EQ(none.identity().iconUri(), "");
}

namespace {

// A private XDG_DATA_HOME and XDG_CONFIG_HOME for the agent's registrations.
class RegistrationHome {
public:
    // Saves both variables before changing either. The data and config folders are not created
    // here, so whatever exists under the root later was written by the code under test or by the
    // helpers.
    RegistrationHome()
    {
        char pattern[] = "/tmp/calvento-agent-files-XXXXXX";
        m_root = mkdtemp(pattern);
        for (auto name : { "XDG_DATA_HOME", "XDG_CONFIG_HOME" }) {
            const char* value = getenv(name);
            // The optional keeps a variable that was not set apart from one set to an empty
            // string, so the destructor can restore either state.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    }
    // Puts the environment back before removing the folder, so the variables do not point at a
    // folder that is gone. Tests that hold two of these at once would need to destroy them in
    // reverse order.
    ~RegistrationHome()
    {
        for (auto& [name, value] : m_saved)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
        fs::remove_all(m_root);
    }
    const fs::path& root() const { return m_root; }
    // Valid while this object has the variables redirected; the result is dereferenced unchecked,
    // so the paths must be available.
    platform::NotificationAgentRegistration paths() const { return *platform::notificationAgentRegistrationPaths(); }
    // An executable file at `path` (under root()).
    fs::path program(const fs::path& path) const
    {
        // Creates missing parents too, and returns the path so that a call can stand inside
        // another one. The content does not matter to these tests; that the file exists and may be
        // executed does.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, fs::perms(0755));
        return path;
    }
    // The registration as the earlier versions wrote it: `<calvento> agent`.
    void writeEarlierRegistration(const fs::path& calvento) const
    {
        auto p = paths();
        fs::create_directories(p.dbusService.parent_path());
        fs::create_directories(p.autostart.parent_path());
        // Uses the real writer, so paths with blanks or dollar signs are quoted just as in a
        // current registration. The argument agent after the program is what marks the earlier
        // form.
        std::ofstream(p.dbusService) << *platform::KeyFileWriter("D-BUS Service")
                                            .string("Name", platform::kNotificationAgentBusName)
                                            .dbusExec("Exec", { calvento.string(), "agent" })
                                            .finish();
        std::ofstream(p.autostart) << *platform::KeyFileWriter("Desktop Entry")
                                          .string("Type", "Application")
                                          .localeString("Name", "Calvento notifications")
                                          .exec("Exec", { calvento.string(), "agent" })
                                          .string("TryExec", calvento.string())
                                          .boolean("NoDisplay", true)
                                          .finish();
    }
    // Gives an empty string for a file that cannot be opened, so the two readers below report a
    // missing file and a missing key alike.
    static std::string read(const fs::path& file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string dbusExec() const { return platform::keyFileValue(read(paths().dbusService), "Exec").value_or(""); }
    std::string autostartKey(const char* key) const
    {
        return platform::keyFileValue(read(paths().autostart), key).value_or("");
    }

private:
    fs::path m_root;
    // The names point to string literals, which outlive the object; the values are copies, as
    // getenv's memory may change with the next setenv.
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

} // namespace

TEST(DesktopInstall, TheAgentsRegistrationsNameItsOwnProgram)
{
    RegistrationHome home;
    // The blank forces quotes and the dollar sign forces a backslash, so both kinds of escaping
    // are met in one path.
    auto agent = home.program(home.root() / "build tree" / "cal$vento-agent");
    auto registered = platform::registerNotificationAgent(agent);
    ASSERT_TRUE(registered.ok()) << registered.error().description;
    // One element and no agent argument: the agent is now a program of its own.
    EXPECT_EQ(platform::parseDbusExec(home.dbusExec()), std::vector<std::string> { agent.string() }) << home.dbusExec();
    // The file holds two backslashes before the dollar sign, one from the quoting and one from the
    // key file's escaping. TryExec below is a plain path, so it has neither quotes nor
    // backslashes.
    EXPECT_EQ(home.autostartKey("Exec"), "\"" + home.root().string() + "/build tree/cal\\\\$vento-agent\"");
    EXPECT_EQ(home.autostartKey("TryExec"), agent.string());
}

// What a calvento that starts does with what it finds registered, from
// today's registrations and from those of earlier versions, which ran the
// agent as `<calvento> agent` (that still works, and is kept where nothing
// better is known).
TEST(DesktopInstall, AStartingProgramRepairsTheAgentsRegistrations)
{
    using Kind = AgentRegistrationRepair::Kind;
    // What is on disk when the program starts. The Earlier values use the form with the agent
    // argument, the two Gone values name a program that does not exist.
    enum class Start { Nothing, Agent, GoneAgent, Earlier, EarlierWithAgentBeside, EarlierOfThisProgram, GoneEarlier };
    struct Case {
        const char* what;
        Start start;
        Kind kind;
        const char* names; // the Exec afterwards, by role: "ours", "other agent", "other calvento agent", "none"
    } cases[] = {
        { "nothing registered", Start::Nothing, Kind::None, "none" },
        { "another agent that is there", Start::Agent, Kind::None, "other agent" },
        { "an agent that is gone", Start::GoneAgent, Kind::TakenOver, "ours" },
        { "an earlier calvento with no agent beside it", Start::Earlier, Kind::None, "other calvento agent" },
        { "an earlier calvento with its agent beside it", Start::EarlierWithAgentBeside, Kind::Direct, "other agent" },
        { "this very program, as an earlier version wrote it", Start::EarlierOfThisProgram, Kind::Direct, "ours" },
        { "an earlier calvento that is gone", Start::GoneEarlier, Kind::TakenOver, "ours" },
    };
    // A registration is left alone as long as its program is there and no agent is known for it.
    // If it names other/calvento with other/calvento-agent beside it, it is rewritten to that
    // agent, which is Direct. If its program is gone, this program's own agent takes its place,
    // which is TakenOver.
    for (auto& c : cases) {
        RegistrationHome home;
        auto program = home.program(home.root() / "usr/lib/app/calvento");
        // Where this program finds its agent (the build tree's, say).
        auto agent = home.program(home.root() / "build/ports/gtk/calvento-agent");
        auto otherCalvento = home.program(home.root() / "opt/other/calvento");
        // Just a path for now; two of the cases create the file, and its absence is what the plain
        // Earlier case rests on.
        auto otherAgent = home.root() / "opt/other/calvento-agent";
        // Never created, not even its folder.
        auto gone = home.root() / "removed/calvento";
        switch (c.start) {
        case Start::Nothing:
            break;
        case Start::Agent:
            ASSERT_TRUE(platform::registerNotificationAgent(home.program(otherAgent)).ok());
            break;
        case Start::GoneAgent:
            // Registering does not require the program to exist, which is how a removed one is set
            // up here.
            ASSERT_TRUE(platform::registerNotificationAgent(home.root() / "removed/calvento-agent").ok());
            break;
        case Start::Earlier:
            home.writeEarlierRegistration(otherCalvento);
            break;
        case Start::EarlierWithAgentBeside:
            home.program(otherAgent);
            home.writeEarlierRegistration(otherCalvento);
            break;
        case Start::EarlierOfThisProgram:
            // Nothing named calvento-agent is beside this program, so the repair has to use the
            // agent passed to it.
            home.writeEarlierRegistration(program);
            break;
        case Start::GoneEarlier:
            home.writeEarlierRegistration(gone);
            break;
        }
        auto repair = repairNotificationAgentRegistration(program, agent);
        EXPECT_EQ(repair.kind, c.kind) << c.what;
        std::string names = c.names;
        // Stays empty for the role none, which the check below takes to mean that neither file may
        // exist.
        std::vector<std::string> expected;
        if (names == "ours")
            expected = { agent.string() };
        else if (names == "other agent")
            expected = { otherAgent.string() };
        else if (names == "other calvento agent")
            expected = { otherCalvento.string(), "agent" };
        if (expected.empty()) {
            EXPECT_FALSE(fs::exists(home.paths().dbusService) || fs::exists(home.paths().autostart)) << c.what;
            continue;
        }
        EXPECT_EQ(platform::parseDbusExec(home.dbusExec()), expected) << c.what << ": " << home.dbusExec();
        // The login entry follows, and the desktop skips it once that program is gone.
        EXPECT_EQ(home.autostartKey("TryExec"), expected.size() == 1 ? expected.front() : otherCalvento.string()) << c.what;
        if (repair.kind != Kind::None) {
            // Checked after a repair alone, as no program was chosen in the cases of Kind::None.
            EXPECT_EQ(repair.agentProgram, fs::path(expected.front())) << c.what;
        }
        // Once repaired, a second start leaves it as it is.
        EXPECT_EQ(repairNotificationAgentRegistration(program, agent).kind, Kind::None) << c.what;
    }
}

TEST(DesktopInstall, TheAgentsRegistrationsGoOnlyWhenTheirProgramIsGone)
{
    struct Case {
        const char* what;
        bool earlier; // `<calvento> agent`, as earlier versions wrote it
    } cases[] = { { "the agent's own program", false }, { "calvento agent, as earlier versions wrote it", true } };
    for (auto& c : cases) {
        RegistrationHome home;
        // Both programs are in one folder, so a single removal takes away whichever one the
        // registration names.
        auto calvento = home.program(home.root() / "build tree" / "cal$vento");
        auto agent = home.program(home.root() / "build tree" / "calvento-agent");
        // ASSERT_TRUE returns from the lambda and not from the test, and works here because the
        // lambda returns nothing.
        auto registerIt = [&] {
            if (c.earlier)
                home.writeEarlierRegistration(calvento);
            else
                ASSERT_TRUE(platform::registerNotificationAgent(agent).ok());
        };
        registerIt();
        // Its program is there: both stay.
        EXPECT_TRUE(forgetNotificationAgentOfMissingProgram().empty()) << c.what;
        EXPECT_TRUE(fs::exists(home.paths().dbusService) && fs::exists(home.paths().autostart)) << c.what;
        // The build tree is removed: both go.
        fs::remove_all(calvento.parent_path());
        auto removed = forgetNotificationAgentOfMissingProgram();
        // The removed files are reported in a fixed order, the D-Bus service first.
        EXPECT_EQ(removed, (std::vector<fs::path> { home.paths().dbusService, home.paths().autostart })) << c.what;
        EXPECT_FALSE(fs::exists(home.paths().dbusService) || fs::exists(home.paths().autostart)) << c.what;
        // With nothing registered there is nothing to remove, and a repeated call is not an error.
        EXPECT_TRUE(forgetNotificationAgentOfMissingProgram().empty()) << c.what;
    }
}

TEST(DesktopInstall, UninstallTakesBackExactlyWhatInstallWrote)
{
    // Each change holds the type, the value that install wrote and the value before it. Having no
    // previous value means that the key was not there.
    const std::vector<MimeAppsChange> changes {
        { "x-scheme-handler/notes", "com.example.notes.desktop;", "earlier.desktop" },
        { "x-scheme-handler/memo", "com.example.notes.desktop;", std::nullopt },
    };
    auto record = parseMimeAppsRecord(mimeAppsRecordText(changes));
    ASSERT_TRUE(record);
    // Stops the test if the size is wrong, before the elements are indexed.
    ASSERT_EQ(record->size(), 2u);
    EXPECT_EQ((*record)[0].previous, "earlier.desktop");
    // The missing value must survive the round trip as missing: read back as an empty string, it
    // would make uninstall write an empty default where it should remove the line.
    EXPECT_EQ((*record)[1].previous, std::nullopt);
    EXPECT_EQ(parseMimeAppsRecord("not json"), std::nullopt);

    struct Case {
        const char* what;
        const char* now;
        const char* after;
    } cases[] = {
        { "both as install left them",
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/notes=com.example.notes.desktop;\n"
            "x-scheme-handler/memo=com.example.notes.desktop;\n",
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/notes=earlier.desktop\n" },
        { "the user chose another handler since",
            "[Default Applications]\nx-scheme-handler/notes=mine.desktop;\nx-scheme-handler/memo=com.example.notes.desktop;\n",
            "[Default Applications]\nx-scheme-handler/notes=mine.desktop;\n" },
        { "nothing of install's is left", "[Default Applications]\ntext/html=firefox.desktop\n",
            "[Default Applications]\ntext/html=firefox.desktop\n" },
        { "only install's lines", "[Default Applications]\nx-scheme-handler/memo=com.example.notes.desktop;\n", "" },
    };
    // A line is taken back just while it still holds what install wrote. In the first case notes
    // returns to earlier.desktop and memo, which had no earlier value, disappears. Once the user
    // has set mine.desktop; the values differ and the line stays. The last case loses its one key,
    // so the group header goes too and the text is empty.
    for (auto& c : cases)
        EXPECT_EQ(takeBackMimeApps(c.now, changes), c.after) << c.what;
}

TEST(DesktopInstall, AMalformedInfoPlistIsReportedWithItsFileLineAndColumn)
{
    RegistrationHome home; // nothing may be written, but never into the real home
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<plist version=\"1.0\">\n<dict>\n"
                             "  <key>CFBundleIdentifier</key>\n  <string>com.example.notes</string>\n";
    struct Case {
        const char* what;
        std::string text;
        // Line, column and message. For a mismatched tag the column is the one after the closing
        // tag: two spaces, <string>Notes and </strin> fill 23 columns, giving 7:24. For a
        // misplaced element it is where its tag opens: in the nested <string> case 37 columns come
        // before it, giving 6:38.
        std::string where; // after "PATH:"
    } cases[] = {
        { "a mistyped closing tag, then another: the first is named",
            head + "  <key>CFBundleDisplayName</key>\n  <string>Notes</strin>\n  <key>CFBundleVersion</key> <string>1</strng>\n"
                   "</dict>\n</plist>\n",
            "7:24: Opening and ending tag mismatch: string line 7 and strin" },
        { "a missing closing tag", head + "  <key>CFBundleDisplayName</key>\n  <string>Notes\n</dict>\n</plist>\n",
            "8:8: Opening and ending tag mismatch: string line 7 and dict" },
        { "a value where a key belongs", head + "  <integer>2</integer><string>Notes</string>\n</dict>\n</plist>\n",
            "6:3: <integer> stands where <dict> needs a <key>" },
        { "a key with no value", head + "  <key>CFBundleVersion</key> <key>CFBundleDisplayName</key><string>N</string>\n"
                                       "</dict>\n</plist>\n",
            "6:3: <key>CFBundleVersion</key> has no value" },
        { "a key that holds an element, the second tag of its name on the line",
            head + "  <key>A</key><string>a</string><key><string>B</string></key><string>b</string>\n</dict>\n</plist>\n",
            "6:38: <key> holds text, not <string>" },
        { "an element plists do not have", head + "  <key>CFBundleVersion</key>\n  <number>1</number>\n</dict>\n</plist>\n",
            "7:3: <number> is no property list element" },
    };
    for (auto& c : cases) {
        TemporaryBundle bundle("");
        // Gives the bundle a page to show, so the plist is what is wrong with it.
        std::ofstream(bundle.path() / "public" / "index.html") << "<!doctype html>";
        auto plist = bundle.path() / "Info.plist";
        // Replaces the valid plist that the constructor wrote.
        std::ofstream(plist, std::ios::trunc) << c.text;
        // All three commands have the same signature, so one loop can run them. The prefix differs
        // because package names itself in its messages.
        struct Command {
            const char* name;
            int (*run)(const std::vector<std::string>&, std::ostream&, std::ostream&);
            std::vector<std::string> args;
            std::string prefix;
        } commands[] = {
            { "install", runInstallCommand, { bundle.path().string() }, "calvento: " },
            { "uninstall", runUninstallCommand, { bundle.path().string() }, "calvento: " },
            { "package", runPackageCommand,
                { bundle.path().string(), "--deb", (home.root() / "out.deb").string(), "--maintainer", "A <a@example.org>" },
                "calvento package: " },
        };
        for (auto& command : commands) {
            // New streams for each run, since the error text is compared as a whole.
            std::ostringstream out, err;
            EXPECT_EQ(command.run(command.args, out, err), 1) << command.name << ", " << c.what;
            // Exact equality also rules out a second message: the first problem is reported once,
            // on one line, and nothing follows from it.
            EXPECT_EQ(err.str(), command.prefix + plist.string() + ":" + c.where + "\n") << command.name << ", " << c.what;
        }
        // The package's output path and both XDG folders are under this root, so anything that a
        // command wrote there before failing would show. The home is shared by the cases, and what
        // one leaves behind would fail the later ones too.
        EXPECT_TRUE(fs::is_empty(home.root()) || !fs::exists(home.root())) << c.what << ": something was written";
    }
}
