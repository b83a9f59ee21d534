/*
 * Checks what installing an app on the desktop derives from its bundle: the identity read from
 * Info.plist, the text of the desktop entry and the paths of the installed files. The
 * DesktopInstall tests fill in entries and identities by hand, while the AppIdentity tests write a
 * real bundle to disk and read it back. The icon links both halves, as the identity picks a file
 * inside the bundle, and that file's kind and pixel size then decide its folder.
 */
#include "ports/gtk/AppIdentity.h"
#include "ports/gtk/DesktopInstall.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace calvento;
using namespace calvento::gtk;
namespace fs = std::filesystem;

namespace {

// A bundle folder that lives as long as the object. The extra keys are raw plist XML and go inside
// the top dictionary, so they must be well-formed pairs of key and value.
class TemporaryBundle {
public:
    explicit TemporaryBundle(const std::string& extraKeys)
    {
        // mkdtemp() writes the final name into its argument, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/calvento-desktop-XXXXXX";
        m_root = mkdtemp(pattern);
        fs::create_directories(m_root / "public");
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before identity() reads it.
        std::ofstream(m_root / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                                "<key>CFBundleIdentifier</key><string>com.example.notes</string>"
                                                "<key>CFBundleDisplayName</key><string>Notes</string>"
                                             << extraKeys << "</dict></plist>";
    }
    ~TemporaryBundle() { fs::remove_all(m_root); }
    const fs::path& path() const { return m_root; }
    // Opens the bundle anew on each call, so files a test adds after construction are taken into
    // account.
    AppIdentity identity() const { return AppIdentity::of(**platform::Bundle::open(m_root, {})); }

private:
    fs::path m_root;
};

} // namespace

TEST(DesktopInstall, ReservedSchemesAreRefusedWhateverTheirCase)
{
    for (auto scheme : { "http", "HTTPS", "file", "ftp", "ws", "wss", "mailto", "javascript", "data", "about", "blob" })
        EXPECT_TRUE(isReservedScheme(scheme)) << scheme;
    EXPECT_FALSE(isReservedScheme("notes"));
    // Only the whole scheme counts; starting with a reserved one does not make it reserved.
    EXPECT_FALSE(isReservedScheme("https-notes"));
    // The first match in list order is returned in the caller's own spelling, not lowered.
    EXPECT_EQ(firstReservedScheme({ "notes", "Mailto", "http" }), "Mailto");
    EXPECT_EQ(firstReservedScheme({ "notes" }), std::nullopt);
}

TEST(DesktopInstall, ExecArgumentsAreQuotedWhereTheFormatAsks)
{
    EXPECT_EQ(quoteExecArgument("/usr/bin/calvento"), "/usr/bin/calvento");
    // A field code on its own passes unchanged, whereas the percent sign in "/x/100%" is doubled
    // so that it is not read as the start of one.
    EXPECT_EQ(quoteExecArgument("%u"), "%u");
    EXPECT_EQ(quoteExecArgument("/home/a b/apps"), "\"/home/a b/apps\"");
    EXPECT_EQ(quoteExecArgument("/x/100%"), "/x/100%%");
    // Inside the quotes, a double quote and a dollar sign each get a backslash.
    EXPECT_EQ(quoteExecArgument("/a \"b\" $c"), "\"/a \\\"b\\\" \\$c\"");
    // Without the quotes an empty argument would vanish from the command line.
    EXPECT_EQ(quoteExecArgument(""), "\"\"");
}

TEST(DesktopInstall, TheEntryOpensUrlsAndNamesItsSchemesClassAndIcon)
{
    DesktopEntry entry;
    // The line break must come out as a backslash and an n, or the rest of the name would start a
    // line of its own in the entry.
    entry.name = "Notes\nPlus";
    entry.exec = { "/opt/calvento", "open", "%u", "/home/a b/notes" };
    entry.icon = "com.example.notes";
    entry.schemes = { "Notes", "notes-x" };
    entry.startupWmClass = "com.example.notes";
    auto text = entry.text();
    // Searching backwards from position 0 can match only at the very start, so the group header
    // must come first.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=Notes\\nPlus\n"), std::string::npos);
    // The string escapes come on top of the quoting: a backslash doubles.
    EXPECT_NE(text.find("\nExec=/opt/calvento open %u \"/home/a b/notes\"\n"), std::string::npos) << text;
    // Schemes are lowered here: "Notes" is registered as "notes".
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/notes;x-scheme-handler/notes-x;\n"), std::string::npos);
    EXPECT_NE(text.find("\nStartupWMClass=com.example.notes\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=com.example.notes\n"), std::string::npos);
    EXPECT_EQ(text.find("NoDisplay"), std::string::npos);
    EXPECT_EQ(text.find("Hidden"), std::string::npos);
}

TEST(DesktopInstall, IconsGoToTheHicolorFolderOfTheirSize)
{
    EXPECT_EQ(hicolorSizeFolder(256), "256x256");
    // A size without a folder of its own goes to a standard one: 100 to 96x96, and 1024 to
    // 512x512.
    EXPECT_EQ(hicolorSizeFolder(100), "96x96");
    EXPECT_EQ(hicolorSizeFolder(1024), "512x512");
    auto size = pngSize(fs::path(CALVENTO_SOURCE_DIR) / "bundle" / "icon.png");
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, std::pair(256, 256));
    // A file that is not a PNG gives no size instead of an error.
    EXPECT_EQ(pngSize(fs::path(CALVENTO_SOURCE_DIR) / "bundle" / "Info.plist"), std::nullopt);

    InstallPlace place { "/data", false };
    AppIdentity identity;
    identity.applicationId = "com.example.notes";
    identity.iconFile = fs::path(CALVENTO_SOURCE_DIR) / "bundle" / "icon.png";
    EXPECT_EQ(place.iconFile(identity), "/data/icons/hicolor/256x256/apps/com.example.notes.png");
    identity.iconFile = "/b/icon.SVG";
    // An SVG goes to the scalable folder, whatever its size, and its extension is lowered in the
    // target name.
    EXPECT_EQ(place.iconFile(identity), "/data/icons/hicolor/scalable/apps/com.example.notes.svg");
    EXPECT_EQ(place.desktopFile(identity), "/data/applications/com.example.notes.desktop");
    EXPECT_EQ(place.bundleCopy(identity), "/data/calvento/apps/com.example.notes");
}

TEST(AppIdentity, ComesFromTheInfoDictionary)
{
    // The icon is named without an extension, so it has to be looked up among the known kinds. The
    // second URL type has no schemes and adds none to the list.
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
    EXPECT_EQ(*bundle.identity().iconFile, bundle.path() / "art" / "logo.png");
}

TEST(AppIdentity, AnIconOutsideTheBundleOrOfAnotherKindIsNone)
{
    TemporaryBundle linked("<key>CFBundleIconFile</key><string>logo.png</string>");
    // The link itself lies in the bundle but its target does not, so the check has to follow links
    // rather than compare path text.
    fs::create_symlink(fs::path(CALVENTO_SOURCE_DIR) / "bundle" / "icon.png", linked.path() / "logo.png");
    EXPECT_EQ(linked.identity().iconFile, std::nullopt);

    TemporaryBundle climbing("<key>CFBundleIconFile</key><string>../icon.png</string>");
    EXPECT_EQ(climbing.identity().iconFile, std::nullopt);

    TemporaryBundle other("<key>CFBundleIconFile</key><string>logo.ico</string>");
    // This file exists inside the bundle, so its kind alone rules it out.
    std::ofstream(other.path() / "logo.ico") << "ico";
    EXPECT_EQ(other.identity().iconFile, std::nullopt);

    TemporaryBundle none("");
    EXPECT_EQ(none.identity().iconFile, std::nullopt);
    EXPECT_EQ(none.identity().iconUri(), "");
}
