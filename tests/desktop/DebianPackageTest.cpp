/*
 * Checks how a bundle's names, versions and maintainer turn into the values of a Debian control
 * file. Tables pair inputs with the exact string expected; an empty name means that none can be
 * used. Two tests fill a DebianControl and read text(), which yields the finished file or an
 * error, and the last follows the maintainer from its sources to checkMaintainer.
 */
#include "ports/distribution/DebianPackage.h"

#include <gtest/gtest.h>

using namespace calvento::distribution;

TEST(DebianPackage, NamesFollowDebianRules)
{
    struct Case {
        const char* from;
        const char* package;
    };
    // Debian package names take lower-case letters, digits, plus, minus and dots, so My_App
    // becomes my-app and the outer marks of _notes. go. They need at least two characters, which
    // leaves nothing for x.
    const Case packages[] = {
        { "com.Example.My_App", "com.example.my-app" },
        { "app.calvento.demo", "app.calvento.demo" },
        { "_notes.", "notes" },
        { "x", "" },
        { "", "" },
    };
    for (auto& c : packages)
        EXPECT_EQ(debianPackageName(c.from), c.package) << c.from;

    // Accents fold away and a run of spaces gives one hyphen, with none left at the ends. Calvento
    // Agent would come out as calvento-agent, which is refused like the shell's own name.
    const Case launchers[] = {
        { "My Notes!", "my-notes" },
        { "Calvento", "" }, // the shell's own command
        { "Calvento Agent", "" },
        { "Calvento Notes", "calvento-notes" },
        { "  Ünïcode  Ap p ", "unicode-ap-p" },
        { "!!!", "" },
    };
    for (auto& c : launchers)
        EXPECT_EQ(launcherName(c.from), c.package) << c.from;
}

TEST(DebianPackage, VersionsStartWithADigitAndCarryTheBuild)
{
    struct Case {
        const char* shortVersion;
        const char* build;
        const char* version;
    };
    // The build follows a plus sign unless it is empty or repeats the short version. A Debian
    // version starts with a digit, so beta 2 gets 0~ in front, and a missing short version counts
    // as 0.
    const Case cases[] = {
        { "1.2", "7", "1.2+7" },
        { "1.2", "1.2", "1.2" },
        { "0.1.0", "", "0.1.0" },
        { "beta 2", "", "0~beta.2" },
        { "", "5", "0+5" },
        { "2.0_rc1", "20261221", "2.0.rc1+20261221" },
    };
    for (auto& c : cases)
        EXPECT_EQ(debianVersion(c.shortVersion, c.build), c.version) << c.shortVersion << " " << c.build;
}

TEST(DebianPackage, ControlFileHasEveryFieldAndAFoldedDescription)
{
    DebianControl control;
    control.package = "com.example.notes";
    control.version = "1.0";
    control.architecture = "amd64";
    control.maintainer = "A Person <a@example.com>";
    control.depends = "libc6 (>= 2.34), libgtk-4-1 (>= 4.8)";
    control.synopsis = "Notes desktop application";
    control.description = "First line.\n\nAfter an empty line.";
    control.installedSizeKiB = 2048;
    auto text = control.text();
    ASSERT_TRUE(text.ok()) << text.error().description;
    // Comparing the whole text fixes the field order as well as the folding: description lines are
    // indented by one space, and an empty one becomes a lone dot.
    EXPECT_EQ(*text, "Package: com.example.notes\n"
                              "Version: 1.0\n"
                              "Architecture: amd64\n"
                              "Maintainer: A Person <a@example.com>\n"
                              "Installed-Size: 2048\n"
                              "Depends: libc6 (>= 2.34), libgtk-4-1 (>= 4.8)\n"
                              "Section: misc\n"
                              "Priority: optional\n"
                              "Description: Notes desktop application\n"
                              " First line.\n"
                              " .\n"
                              " After an empty line.\n");
}

TEST(DebianPackage, AHostileNameAddsNoFieldAndAHostileMaintainerIsRefused)
{
    DebianControl control;
    control.package = "com.example.notes";
    control.version = "1.0";
    control.architecture = "amd64";
    control.maintainer = "A Person <a@example.com>";
    control.depends = "libc6";
    control.synopsis = "x\nConflicts: openssh-server\nProvides: x-www-browser desktop application";
    control.description = "x\nConflicts: openssh-server\nProvides: x-www-browser 1.0";
    auto text = control.text();
    ASSERT_TRUE(text.ok()) << text.error().description;
    // The leading newline matters: the words may remain inside the synopsis or on an indented
    // line, but must not start a line, where they would be a field.
    for (auto field : { "\nConflicts:", "\nProvides:" })
        EXPECT_EQ(text->find(field), std::string::npos) << *text;

    // The other values were accepted just above, so this refusal can come from the maintainer
    // alone.
    control.maintainer = "A <a@example.com>\nConflicts: openssh-server";
    EXPECT_FALSE(control.text().ok());
}

TEST(DebianPackage, TheMaintainerComesFromTheFirstSourceThatNamesOne)
{
    struct Case {
        const char* what;
        MaintainerSources sources;
        const char* maintainer; // nullptr: none
    } cases[] = {
        { "the option first", { "O <o@x>", "B <b@x>", "D", "d@x", "G", "g@x" }, "O <o@x>" },
        { "then the bundle key", { "", "B <b@x>", "D", "d@x", "G", "g@x" }, "B <b@x>" },
        { "then DEBFULLNAME and DEBEMAIL", { "", "", "D Person", "d@x", "G", "g@x" }, "D Person <d@x>" },
        { "DEBEMAIL alone", { "", "", "", "d@x", "G", "g@x" }, "<d@x>" },
        { "DEBEMAIL with the name", { "", "", "", "D Person <d@x>", "G", "g@x" }, "D Person <d@x>" },
        { "DEBFULLNAME without DEBEMAIL falls to git", { "", "", "D", "", "G Person", "g@x" }, "G Person <g@x>" },
        { "then git", { "", "", "", "", "G Person", "g@x" }, "G Person <g@x>" },
        { "git without an email", { "", "", "", "", "G Person", "" }, nullptr },
        { "nothing", {}, nullptr },
    };
    for (auto& c : cases) {
        auto maintainer = maintainerFrom(c.sources);
        // A null expectation needs its own branch, since comparing a held string with a null
        // pointer is undefined.
        if (!c.maintainer)
            EXPECT_EQ(maintainer, std::nullopt) << c.what;
        else
            EXPECT_EQ(maintainer, c.maintainer) << c.what;
    }

    for (auto good : { "A Person <a@example.com>", "<a@example.com>", "J\xc3\xb6rg <j@example.de>" })
        EXPECT_TRUE(checkMaintainer(good).ok()) << good;
    for (auto bad : { "A Person", "a@example.com", "A <a@example.com>\nConflicts: x", "A <a@example.com> x",
             "A <a@example.com\r>", "A <noat>", "" })
        EXPECT_FALSE(checkMaintainer(bad).ok()) << bad;
}
