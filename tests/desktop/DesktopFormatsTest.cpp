/*
 * Checks the writers and readers of three text formats: key files (desktop entries and D-Bus
 * services), mimeapps.list and Debian control files. The writers collect values through chained
 * calls and report a refused one when finish() is called, so tests build first and look at the
 * result afterwards. Most cases feed text with line breaks, separators or bad encoding and expect
 * it escaped, folded or refused, but never turned into another key or field. One test also hands
 * its entry to the desktop-file-validate program, which must be installed.
 */
#include "platform/formats/DebianControlWriter.h"
#include "platform/formats/KeyFileWriter.h"
#include "platform/formats/MimeAppsList.h"

#include <gtest/gtest.h>

#include <functional>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace calvento;
using namespace calvento::platform;
namespace fs = std::filesystem;

namespace {

// desktop-file-validate's verdict on `text`: its output, empty when the
// entry is valid (hints about menu categories aside).
std::string validateDesktopEntry(const std::string& text)
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/calvento-entry-XXXXXX";
    fs::path folder = mkdtemp(pattern);
    // The validator goes by the file name too and expects the .desktop extension.
    auto file = folder / "com.example.notes.desktop";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the validator opens it.
    std::ofstream(file, std::ios::binary) << text;
    std::string output;
    // popen passes on standard output alone, so 2>&1 brings in the error stream, including the
    // shell's message when the program is not installed. The path holds no character special to
    // the shell and needs no quotes.
    if (FILE* p = popen(("desktop-file-validate --no-hints " + file.string() + " 2>&1").c_str(), "r")) {
        char buffer[512];
        // Reads until the pipe is at its end; closing it earlier could cut the validator off while
        // it still writes.
        while (size_t n = fread(buffer, 1, sizeof buffer, p))
            output.append(buffer, n);
        // An empty result means valid to the caller, so a failure without any output has to be
        // given some text.
        if (pclose(p) != 0 && output.empty())
            output = "desktop-file-validate failed";
    } else {
        output = "desktop-file-validate did not start";
    }
    fs::remove_all(folder);
    return output;
}

} // namespace

TEST(KeyFileWriter, ExecArgumentsAreQuotedWhereTheFormatAsks)
{
    struct Case {
        const char* argument;
        const char* quoted; // nullptr: refused
    } cases[] = {
        { "/usr/bin/calvento", "/usr/bin/calvento" },
        { "%u", "%u" },
        { "/home/a b/apps", "\"/home/a b/apps\"" },
        { "/x/100%", "/x/100%%" },
        { "/a \"b\" $c", "\"/a \\\"b\\\" \\$c\"" },
        { "", "\"\"" },
        { "/home/j\xc3\xb6rg/app", "/home/j\xc3\xb6rg/app" },
        { "/a\nb", nullptr },
        { "/a\x01" "b", nullptr },
        { "/a\xff", nullptr },
    };
    // A blank or a quote puts the whole argument in quotes, with a backslash before inner quotes
    // and dollar signs. A percent sign is doubled without quotes, as in /x/100%%, while the field
    // code %u stays as it is. An empty argument needs the quotes to exist at all.
    for (auto& c : cases) {
        auto quoted = quoteExecArgument(c.argument);
        if (c.quoted) {
            ASSERT_TRUE(quoted.ok()) << c.argument;
            EXPECT_EQ(*quoted, c.quoted) << c.argument;
        } else {
            // The streamed part is evaluated when the expectation fails, so *quoted is read just
            // when there is a value.
            EXPECT_FALSE(quoted.ok()) << c.argument << " was written as " << *quoted;
        }
    }
}

TEST(KeyFileWriter, EveryValueIsEscapedOrRefusedForItsType)
{
    struct Case {
        const char* what;
        // Takes the writer by reference and drops the returned one; a refusal stays in the writer
        // until finish().
        std::function<void(KeyFileWriter&)> write;
        const char* line; // the line written; nullptr: refused
    };
    // The two Exec forms differ in their layers. In a desktop entry x$y is first quoted as "x\$y",
    // then the key file's own escaping doubles the backslash. A D-Bus service file has the quoting
    // layer alone, so one backslash stays, and an argument that itself contains a backslash is
    // refused.
    const Case cases[] = {
        { "a name with a line break", [](auto& w) { w.localeString("Name", "Notes\nx-scheme-handler/https=evil"); },
            "Name=Notes\\nx-scheme-handler/https=evil" },
        { "a leading space, tab and backslash", [](auto& w) { w.localeString("Comment", " a\tb\\c"); },
            "Comment=\\sa\\tb\\\\c" },
        { "a control character in a name", [](auto& w) { w.localeString("Name", "A\x1b[31mB"); }, nullptr },
        { "text that is not UTF-8", [](auto& w) { w.localeString("Name", "caf\xe9"); }, nullptr },
        { "an overlong encoding", [](auto& w) { w.localeString("Name", "\xc0\xaf"); }, nullptr },
        { "a line break in a string", [](auto& w) { w.string("StartupWMClass", "a\nb"); }, nullptr },
        { "a list with a semicolon", [](auto& w) { w.localeStrings("Keywords", { "a;b", "c" }); }, "Keywords=a\\;b;c;" },
        { "a list with an empty entry", [](auto& w) { w.strings("Categories", { "Office", "" }); }, nullptr },
        { "a key that is not a key", [](auto& w) { w.string("Name=x\nExec", "y"); }, nullptr },
        { "an Exec with a percent and quotes", [](auto& w) { w.exec("Exec", { "/a b/c", "%u", "50%", "x$y" }); },
            "Exec=\"/a b/c\" %u 50%% \"x\\\\$y\"" },
        { "an Exec whose argument breaks the line", [](auto& w) { w.exec("Exec", { "/bin/c", "a\nb" }); }, nullptr },
        { "an Exec without a program", [](auto& w) { w.exec("Exec", { "%u" }); }, nullptr },
        { "a D-Bus Exec", [](auto& w) { w.dbusExec("Exec", { "/opt/my apps/cal$vento", "agent" }); },
            "Exec=\"/opt/my apps/cal\\$vento\" agent" },
        { "a D-Bus Exec with a backslash", [](auto& w) { w.dbusExec("Exec", { "/opt/a\\b", "agent" }); }, nullptr },
        { "a D-Bus Exec with a line break", [](auto& w) { w.dbusExec("Exec", { "/opt/a\nName=x", "agent" }); }, nullptr },
    };
    for (auto& c : cases) {
        // Each case gets a new writer, so a refusal in one cannot reach the next.
        KeyFileWriter writer("Desktop Entry");
        c.write(writer);
        auto text = writer.finish();
        if (!c.line) {
            EXPECT_FALSE(text.ok()) << c.what << " was written:\n" << *text;
            continue;
        }
        ASSERT_TRUE(text.ok()) << c.what << ": " << text.error().description;
        // Equality with the header and a single line also shows that no second key came in with
        // the value.
        EXPECT_EQ(*text, "[Desktop Entry]\n" + std::string(c.line) + "\n") << c.what;
    }
}

TEST(KeyFileWriter, HostileTextMakesAnEntryThatStillValidates)
{
    // The values contain what the format treats specially: line breaks, a group header, a comment
    // sign, semicolons, quotes, dollar signs, backquotes and a percent sign.
    KeyFileWriter entry("Desktop Entry");
    entry.string("Type", "Application")
        .localeString("Name", "Notes\nMimeType=x-scheme-handler/https;")
        .localeString("Comment", " \\s; [Desktop Action x]\n#")
        .exec("Exec", { "/home/a b/$HOME/`id`/calvento", "open", "%u", "/apps/100% \"x\"" })
        .string("TryExec", "/home/a b/$HOME/`id`/calvento")
        .strings("MimeType", { "x-scheme-handler/notes" })
        .strings("Categories", { "Utility" })
        .localeStrings("Keywords", { "a;b", "Name=c" })
        .boolean("Terminal", false);
    auto text = entry.finish();
    ASSERT_TRUE(text.ok()) << text.error().description;
    EXPECT_EQ(validateDesktopEntry(*text), "") << *text;
    // The validator does look: the same entry with its Name line cut in two fails.
    auto cut = *text;
    // Replaces the two characters backslash and n with a real line break, so the rest of the name
    // becomes a MimeType line of its own.
    cut.replace(cut.find("\\nMimeType"), 2, "\n");
    EXPECT_NE(validateDesktopEntry(cut), "") << cut;
    // Exactly the keys written, one line each.
    int lines = 0;
    for (char c : *text)
        lines += c == '\n';
    // Nine keys and the group header make ten lines; a value that broke its line would make
    // eleven.
    EXPECT_EQ(lines, 10) << *text;
}

TEST(KeyFileWriter, BusNames)
{
    for (auto name : { "app.calvento.NotificationAgent", "org.example._x-y" })
        EXPECT_TRUE(isDbusBusName(name)) << name;
    // A bus name needs at least two elements, none of them empty or starting with a digit. The
    // last name checks that a trailing line break is not overlooked.
    for (auto name : { "", "single", "a..b", ".a.b", "a.b.", "a.1b", "a.b c", "a.b\n" })
        EXPECT_FALSE(isDbusBusName(name)) << name;
}

TEST(MimeAppsList, EditsTouchOnlyTheirKeysAndRefuseWhatCannotBeAKey)
{
    const std::string before = "# mine\n"
                               "[Added Associations]\n"
                               "text/plain=gedit.desktop;\n"
                               "\n"
                               "[Default Applications]\n"
                               "text/html=firefox.desktop\n"
                               "x-scheme-handler/notes=old.desktop;\n";
    auto list = MimeAppsList::parse(before);
    // Parsing and writing without an edit must give back each byte, the comment and blank line
    // included.
    EXPECT_EQ(list.text(), before);
    // The value comes back raw, with its semicolon. text/plain has an entry under Added
    // Associations, which does not count as a default.
    EXPECT_EQ(list.defaultFor("x-scheme-handler/notes"), "old.desktop;");
    EXPECT_EQ(list.defaultFor("text/plain"), std::nullopt);

    // An existing key is replaced where it stands, while a new one goes to the end of the group.
    // Each id in the list is written with a semicolon after it.
    ASSERT_TRUE(list.setDefault("x-scheme-handler/notes", { "com.example.notes.desktop" }).ok());
    ASSERT_TRUE(list.setDefault("x-scheme-handler/memo", { "com.example.notes.desktop" }).ok());
    EXPECT_EQ(list.text(), "# mine\n"
                           "[Added Associations]\n"
                           "text/plain=gedit.desktop;\n"
                           "\n"
                           "[Default Applications]\n"
                           "text/html=firefox.desktop\n"
                           "x-scheme-handler/notes=com.example.notes.desktop;\n"
                           "x-scheme-handler/memo=com.example.notes.desktop;\n");

    EXPECT_FALSE(list.setDefault("x-scheme-handler/zz\nx-scheme-handler/https", { "a.desktop" }).ok());
    EXPECT_FALSE(list.setDefault("x-scheme-handler/notes", { "a.desktop\nx=y.desktop" }).ok());
    EXPECT_FALSE(list.setDefault("x-scheme-handler/notes", { "a;b.desktop" }).ok());
    // restoreDefault takes a raw value where setDefault takes a list of ids, so semicolons are
    // allowed here but a line break is not.
    EXPECT_FALSE(list.restoreDefault("x-scheme-handler/notes", "a.desktop;\nx-scheme-handler/https=a.desktop").ok());

    ASSERT_TRUE(list.restoreDefault("x-scheme-handler/notes", "old.desktop;").ok());
    list.removeDefault("x-scheme-handler/memo");
    // Ending at the starting text also shows that the four refused calls left nothing behind.
    EXPECT_EQ(list.text(), before);

    // A group left with no key goes; a file with no key is empty.
    auto fresh = MimeAppsList::parse("");
    ASSERT_TRUE(fresh.setDefault("x-scheme-handler/notes", { "n.desktop" }).ok());
    EXPECT_EQ(fresh.text(), "[Default Applications]\nx-scheme-handler/notes=n.desktop;\n");
    fresh.removeDefault("x-scheme-handler/notes");
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(fresh.text(), "");

    auto forgetting = MimeAppsList::parse("[Default Applications]\na/b=n.desktop;m.desktop;\nc/d=n.desktop\n"
                                          "[Added Associations]\ne/f=n.desktop;\n");
    // The id is taken out of the lists in both groups. a/b keeps m.desktop, c/d and e/f run empty
    // and lose their lines, and the second group goes with its last key. The result says whether
    // anything changed, hence false the second time.
    EXPECT_TRUE(forgetting.forget("n.desktop"));
    EXPECT_EQ(forgetting.text(), "[Default Applications]\na/b=m.desktop;\n");
    EXPECT_FALSE(forgetting.forget("n.desktop"));
}

TEST(DebianControlWriter, NoValueAddsAField)
{
    struct Case {
        const char* what;
        const char* name;
        const char* value;
        bool written;
    } cases[] = {
        { "a plain field", "Package", "com.example.notes", true },
        { "a newline and a field", "Maintainer", "A <a@b.c>\nConflicts: openssh-server", false },
        { "a carriage return", "Maintainer", "A <a@b.c>\rProvides: x", false },
        { "an empty value", "Depends", "", false },
        { "a value with a blank before it", "Version", " 1.0", false },
        { "a field name with a colon", "Package: x\nY", "1", false },
        { "a field name starting with -", "-X", "1", false },
        { "text that is not UTF-8", "Maintainer", "Andr\xe9 <a@b.c>", false },
    };
    for (auto& c : cases) {
        DebianControlWriter control;
        control.field(c.name, c.value);
        auto text = control.finish();
        // Field names are checked as well as values: a colon or line break in the name could start
        // another field just as one in the value could.
        EXPECT_EQ(text.ok(), c.written) << c.what;
        if (text.ok()) {
            EXPECT_EQ(*text, std::string(c.name) + ": " + c.value + "\n") << c.what;
        }
    }

    DebianControlWriter control;
    // The synopsis has to be one line, so foldToLine joins its lines with spaces first. The long
    // text keeps its lines, each indented; the empty line and the line with a lone dot both come
    // out as a dot, and the tab and control character leave plain spaces.
    control.field("Package", "notes")
        .description(foldToLine("Notes\nConflicts: openssh-server\nProvides: x-www-browser desktop application"),
            "Notes\nConflicts: openssh-server\n\n.\nlast\tline\x01 here");
    auto text = control.finish();
    ASSERT_TRUE(text.ok()) << text.error().description;
    EXPECT_EQ(*text, "Package: notes\n"
                     "Description: Notes Conflicts: openssh-server Provides: x-www-browser desktop application\n"
                     " Notes\n"
                     " Conflicts: openssh-server\n"
                     " .\n"
                     " .\n"
                     " last line here\n");
}

TEST(KeyFileWriter, ADbusExecReadsBackAsWritten)
{
    const std::vector<std::vector<std::string>> cases = {
        { "/usr/lib/app/calvento", "agent" },
        { "/opt/my apps/cal$vento", "agent" },
        { "/usr/lib/app/calvento-agent" },
        { "/opt/my apps/calvento-agent" },
        { "/a \"quoted\" `x`", "--flag=1" },
    };
    for (auto& argv : cases) {
        // Writes the arguments, reads the value back and parses it, so the quoting of the writer
        // and the parser must agree. A path with blanks has to return as one argument.
        auto text = KeyFileWriter("D-BUS Service").string("Name", "a.b").dbusExec("Exec", argv).finish();
        ASSERT_TRUE(text.ok()) << argv.front();
        auto exec = keyFileValue(*text, "Exec");
        ASSERT_TRUE(exec) << *text;
        EXPECT_EQ(parseDbusExec(*exec), argv) << *exec;
    }
    // In order: nothing at all, a quote left open, a backslash before a character that needs none,
    // text right after a closing quote, and a bare semicolon.
    for (auto bad : { "", "\"/open", "\"/a\\b\"", "\"/a\"x", "/a;b" })
        EXPECT_EQ(parseDbusExec(bad), std::nullopt) << bad;
    // The lookup stays in the first group, so Name under [B] is not found. The next check shows
    // that the whole key must match: ExecX comes first but is not Exec.
    EXPECT_EQ(keyFileValue("[A]\nExec=x\n[B]\nName=y\n", "Name"), std::nullopt);
    EXPECT_EQ(keyFileValue("[A]\nExecX=1\nExec=x y\n", "Exec"), "x y");
}
