// The error table's messages with their fields put in, and the left-out
// parts when a field is empty.

#include "services/filesystem/FileErrors.h"

#include <gtest/gtest.h>

namespace calvento::filesystem {
namespace {

// Rows with an empty path check that the quoted path disappears together with the words around it:
// "file at '/d/f' does not exist" becomes "file does not exist", with no empty quotes left.
TEST(FileErrorTable, MessagesWithAndWithoutTheirFields)
{
    struct Case {
        const WireError& row;
        const char* method;
        const char* path;
        const char* description;
        const char* message;
    };
    // The last row's description contains braces and a dollar sign. They must come out unchanged,
    // so text put into a message is not itself searched for fields to fill in.
    const Case cases[] = {
        { kInvalidInput, "readFile", "a", "", "The 'readFile' input parameters aren't valid." },
        { kInvalidPath, "readFile", "../x", "", "Invalid '../x' path." },
        { kInvalidPath, "readFile", "", "", "Invalid path." },
        { kFileNotFound, "stat", "/d/f", "", "'stat' failed because file at '/d/f' does not exist." },
        { kFileNotFound, "stat", "", "", "'stat' failed because file does not exist." },
        { kDirectoryExists, "mkdir", "/d", "", "Directory at '/d' already exists, cannot be overwritten." },
        { kDirectoryExists, "mkdir", "", "", "Directory already exists, cannot be overwritten." },
        { kMissingParentDirectory, "writeFile", "/d/f", "",
            "Missing parent directory - possibly recursive=false was passed or parent directory creation failed." },
        { kDirectoryNotEmpty, "rmdir", "/d", "",
            "Cannot delete directory with children; received recursive=false but directory has contents." },
        { kOperationFailed, "copy", "/d", "it {broke} at $path", "'copy' failed with: it {broke} at $path" },
    };
    for (auto& c : cases)
        EXPECT_EQ(fileErrorMessage(c.row, c.method, c.path, c.description), c.message) << c.row.code << " " << c.path;
}

// Ties the code string of each row in kFileErrors to its number, so that neither can be changed
// alone.
TEST(FileErrorTable, CodesAreTheirNumbers)
{
    for (auto& row : kFileErrors) {
        char expected[32];
        // The number is padded to four digits, so 8 must read OS-PLUG-FILE-0008.
        std::snprintf(expected, sizeof expected, "OS-PLUG-FILE-%04d", int(numberOf(row)));
        EXPECT_EQ(row.code, expected);
    }
}

} // namespace
} // namespace calvento::filesystem
