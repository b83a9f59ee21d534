/*
 * Checks the text conversions behind a Debian package: identifiers become package and launcher
 * names, two version strings become one, and a filled DebianControl becomes the control file.
 * Input that leaves no usable name gives an empty string, so a caller has to test for that.
 */
#include "ports/gtk/DebianPackage.h"

#include <gtest/gtest.h>

using namespace calvento::gtk;

TEST(DebianPackage, NamesFollowDebianRules)
{
    struct Case {
        const char* from;
        const char* package;
    };
    // Letters are lowered, an underscore becomes a hyphen and dots stay, but separators at either
    // end are cut. A single character gives nothing, because Debian names need at least two.
    const Case packages[] = {
        { "com.Example.My_App", "com.example.my-app" },
        { "app.calvento.demo", "app.calvento.demo" },
        { "_notes.", "notes" },
        { "x", "" },
        { "", "" },
    };
    for (auto& c : packages)
        EXPECT_EQ(debianPackageName(c.from), c.package) << c.from;

    // A run of spaces becomes one hyphen, accented letters lose their marks, and punctuation at
    // the end leaves no hyphen behind.
    const Case launchers[] = {
        { "My Notes!", "my-notes" },
        { "Calvento", "calvento" },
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
    // The build follows a plus sign unless it is empty or equals the short version. A version that
    // does not start with a digit is put behind "0~", and an empty one becomes "0".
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
    // Comparing the whole text fixes the order of the fields as well. Description lines start with
    // a space and the empty one becomes " .", since a blank line would end the paragraph in a
    // control file.
    EXPECT_EQ(control.text(), "Package: com.example.notes\n"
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
