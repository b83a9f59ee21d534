/*
 * Drives the file service's operations through calls as the web layer sends them and checks both
 * the answer and what is then on disk. Most tests prepare files directly with the standard
 * library, send calls with options built for the DOCUMENTS directory, and compare result fields or
 * the error code and message. Besides ordinary results they cover writes stopped part-way, links,
 * FIFOs and devices, base directories that are replaced, and a directory swapped with a link while
 * calls run. Some tests change limits or signal handling for the whole process and must put them
 * back before going on.
 */
#include "FilesystemFixture.h"

#include "services/filesystem/FileOperations.h"
#include "platform/ResolveBeneath.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace calvento;
using namespace calvento::filesystem::testing;
using calvento::platform::UniqueFd;

namespace {

// Helpers for building options and the URIs expected in answers, on top of the shared fixture.
class OperationsTest : public FilesystemTest {
protected:
    // Builds the options for a path under DOCUMENTS. Entries of extra are set afterwards and win
    // over the defaults; calls with two paths leave path empty and pass from and to this way.
    Object at(const char* path, Object extra = {})
    {
        Object o { { "path", path }, { "directory", "DOCUMENTS" } };
        for (auto& [k, v] : extra)
            o.set(k, v);
        return o;
    }
    // The base URL is asked for in its directory form, with the closing slash, so a relative name
    // can simply be appended. A name expected to be located as a directory is passed with its own
    // slash, as in "nope/".
    std::string uriOf(const char* relative) { return fileUrlOf(documents(), true) + relative; }
    void expectOk(const std::shared_ptr<calvento::testing::CallRecord>& rec, const char* what)
    {
        EXPECT_FALSE(only(rec).isRejection()) << what << ": " << only(rec).message();
    }
};

// Payloads without an encoding option travel as Base64 in both directions, so expected and sent
// bytes go through this.
std::string b64(std::string_view bytes) { return base64::encode(bytes); }

} // namespace

// One row for each way to fail, checking the code and the exact text. For copy the message names
// the source, which is the item that is missing. mkdir on an existing regular file gives the same
// "already exists" error as on a directory, even with recursive set.
TEST_F(OperationsTest, EveryErrorKindReachesTheWebLayerWithItsCodeAndMessage)
{
    writeBytes(documents() / "file.txt", "x");
    writeBytes(documents() / "full" / "child", "x");
    fs::create_directories(documents() / "dir");
    struct Case {
        const char* method;
        Object options;
        const char* code;
        std::string message;
    } cases[] = {
        { "stat", at("nope.txt"), "OS-PLUG-FILE-0008", "'stat' failed because file at '" + uriOf("nope.txt") + "' does not exist." },
        { "readFile", at("nope.txt"), "OS-PLUG-FILE-0008", "'readFile' failed because file at '" + uriOf("nope.txt") + "' does not exist." },
        { "deleteFile", at("nope"), "OS-PLUG-FILE-0008", "'deleteFile' failed because file at '" + uriOf("nope/") + "' does not exist." },
        // A missing name without an extension is located as a directory, and
        // named so, by every method alike.
        { "readFile", at("NOTES"), "OS-PLUG-FILE-0008", "'readFile' failed because file at '" + uriOf("NOTES/") + "' does not exist." },
        { "readFileInChunks", at("dir/NOTES", { { "chunkSize", 16 } }), "OS-PLUG-FILE-0008",
            "'readFileInChunks' failed because file at '" + uriOf("dir/NOTES/") + "' does not exist." },
        { "copy", at("", { { "from", "nope.txt" }, { "to", "b.txt" } }), "OS-PLUG-FILE-0008",
            "'copy' failed because file at '" + uriOf("nope.txt") + "' does not exist." },
        { "mkdir", at("dir"), "OS-PLUG-FILE-0010", "Directory at '" + uriOf("dir/") + "' already exists, cannot be overwritten." },
        { "mkdir", at("file.txt", { { "recursive", true } }), "OS-PLUG-FILE-0010",
            "Directory at '" + uriOf("file.txt") + "' already exists, cannot be overwritten." },
        { "mkdir", at("a/b"), "OS-PLUG-FILE-0011",
            "Missing parent directory - possibly recursive=false was passed or parent directory creation failed." },
        { "writeFile", at("a/b.txt", { { "data", "" } }), "OS-PLUG-FILE-0011",
            "Missing parent directory - possibly recursive=false was passed or parent directory creation failed." },
        { "rmdir", at("full"), "OS-PLUG-FILE-0012",
            "Cannot delete directory with children; received recursive=false but directory has contents." },
        { "readFile", at("dir"), "OS-PLUG-FILE-0013", "'readFile' failed with: The file \u201Cdir\u201D couldn\u2019t be read: Is a directory." },
        { "readdir", at("file.txt"), "OS-PLUG-FILE-0013",
            "'readdir' failed with: The folder \u201Cfile.txt\u201D couldn\u2019t be opened: Not a directory." },
    };
    for (auto& c : cases) {
        auto rec = call(c.method, c.options);
        auto& a = only(rec);
        EXPECT_EQ(a.code(), c.code) << c.method << " " << json::serialize(Value(c.options));
        EXPECT_EQ(a.message(), c.message) << c.method;
    }
}

// The rows fix how odd ranges are read. A length of 0 means no limit, so the whole file comes
// back. A negative offset counts as 0 and does not shorten the length: -4 with length 3 gives
// "012". A range that starts at or after the end gives empty data, not an error, and an offset of
// 1.5 is treated as if it were absent.
TEST_F(OperationsTest, ReadFileRanges)
{
    writeBytes(documents() / "ten.bin", "0123456789");
    writeBytes(documents() / "empty.bin", "");
    struct Case {
        const char* path;
        // A null here means the option is left out of the call, not that a null is sent.
        Value offset, length;
        const char* bytes;
    } cases[] = {
        { "ten.bin", nullptr, nullptr, "0123456789" },
        { "ten.bin", 0, 0, "0123456789" },
        { "ten.bin", 5, nullptr, "56789" },
        // A negative offset reads from the start, as offsets are never refused.
        { "ten.bin", -1, nullptr, "0123456789" },
        { "ten.bin", -4, 3, "012" },
        { "ten.bin", int64_t(INT64_MIN), nullptr, "0123456789" },
        { "ten.bin", 2, 4, "2345" },
        { "ten.bin", 8, 100, "89" },
        { "ten.bin", 10, nullptr, "" },
        { "ten.bin", 50, 2, "" },
        { "ten.bin", 1.5, nullptr, "0123456789" },
        { "empty.bin", nullptr, nullptr, "" },
    };
    for (auto& c : cases) {
        Object options = at(c.path);
        if (!c.offset.isNull())
            options.set("offset", c.offset);
        if (!c.length.isNull())
            options.set("length", c.length);
        auto rec = call("readFile", options);
        EXPECT_EQ(resultString(rec, "data"), b64(c.bytes)) << json::serialize(Value(options));
    }
}

// Reading the whole file and reading a range report a decoding failure in different words: the
// first names the file and the encoding in full, the second only the encoding's short name. Giving
// an offset or a length is enough to get the second form.
TEST_F(OperationsTest, ReadFileTextDecodingFailuresDependOnThePath)
{
    writeBytes(documents() / "bad.txt", "ok \xFF\xFE bytes");
    auto whole = call("readFile", at("bad.txt", { { "encoding", "utf8" } }));
    EXPECT_EQ(only(whole).code(), "OS-PLUG-FILE-0013");
    EXPECT_EQ(only(whole).message(), "'readFile' failed with: The file \u201Cbad.txt\u201D couldn\u2019t be opened using text encoding Unicode (UTF-8).");
    auto part = call("readFile", at("bad.txt", { { "encoding", "utf8" }, { "offset", 1 } }));
    EXPECT_EQ(only(part).message(), "'readFile' failed with: Can't decode data using encoding .utf8.");
    auto ascii = call("readFile", at("bad.txt", { { "encoding", "ascii" }, { "length", 5 } }));
    EXPECT_EQ(only(ascii).message(), "'readFile' failed with: Can't decode data using encoding .ascii.");
    // The first three bytes are plain ASCII and the invalid ones begin at index 3. A length of 3
    // therefore succeeds where 5 fails: only the bytes in the range are decoded, not the rest of
    // the file.
    auto prefix = call("readFile", at("bad.txt", { { "encoding", "ascii" }, { "length", 3 } }));
    EXPECT_EQ(resultString(prefix, "data"), "ok ");
}

TEST_F(OperationsTest, WriteFileCreatesReplacesAndObeysTheParentRule)
{
    auto created = call("writeFile", at("new.txt", { { "data", "hello" }, { "encoding", "utf8" } }));
    EXPECT_EQ(resultString(created, "uri"), uriOf("new.txt"));
    EXPECT_EQ(readBytes(documents() / "new.txt"), "hello");
    // Without an encoding the data is decoded from Base64. The zero byte at the start shows that
    // the content is handled by length and not as a terminated string.
    auto replaced = call("writeFile", at("new.txt", { { "data", b64(std::string_view("\x00\x01\x02", 3)) } }));
    EXPECT_EQ(resultString(replaced, "uri"), uriOf("new.txt"));
    EXPECT_EQ(readBytes(documents() / "new.txt"), std::string("\x00\x01\x02", 3));
    // A data URL is accepted in place of bare Base64, and what stands before the comma does not
    // reach the file.
    auto dataUrl = call("writeFile", at("d.bin", { { "data", "data:application/octet-stream;base64," + b64("xyz") } }));
    expectOk(dataUrl, "data URL");
    EXPECT_EQ(readBytes(documents() / "d.bin"), "xyz");

    auto deep = call("writeFile", at("a/b/c.txt", { { "data", "x" }, { "encoding", "utf8" }, { "recursive", true } }));
    EXPECT_EQ(resultString(deep, "uri"), uriOf("a/b/c.txt"));
    EXPECT_EQ(readBytes(documents() / "a" / "b" / "c.txt"), "x");

    // A directory is never replaced by a file: the write fails and the name keeps its kind.
    fs::create_directories(documents() / "taken");
    auto ontoDirectory = call("writeFile", at("taken", { { "data", "x" }, { "encoding", "utf8" } }));
    EXPECT_EQ(only(ontoDirectory).code(), "OS-PLUG-FILE-0013");

    // A name without extension resolves as a directory URL but is written as a file.
    auto noExtension = call("writeFile", at("NOTES", { { "data", "n" }, { "encoding", "utf8" } }));
    // The slash in the answer comes from how a name without an extension is located; the next line
    // shows that the item on disk is a regular file.
    EXPECT_EQ(resultString(noExtension, "uri"), uriOf("NOTES/"));
    EXPECT_EQ(readBytes(documents() / "NOTES"), "n");

    // Directories made for a write that then fails stay.
    auto failing = call("writeFile", at("made/here/caf\xC3\xA9.txt", { { "data", "caf\xC3\xA9" }, { "encoding", "ascii" }, { "recursive", true } }));
    // The accented letter has no ASCII form, so the write fails although its path is fine. By then
    // the parent directories have been made, and they are not taken back.
    EXPECT_EQ(only(failing).code(), "OS-PLUG-FILE-0013");
    EXPECT_TRUE(fs::is_directory(documents() / "made" / "here"));
    EXPECT_FALSE(fs::exists(documents() / "made" / "here" / "caf\xC3\xA9.txt"));
}

// A large payload, kept in the message's own text on its way to the disk,
// is written, appended and refused exactly as a small one is.
TEST_F(OperationsTest, LargePayloadsAreWrittenAsSmallOnesAre)
{
    // Bytes that follow a fixed formula, so a failure can be repeated. The i / 7 term keeps the
    // data from repeating every 256 bytes, which would hide a block written in the wrong place.
    auto bytesOf = [](size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = char((i * 131 + i / 7) & 0xFF);
        return s;
    };
    // JSON allows a slash to be written as \/. Base64 text contains slashes, so this form makes
    // the service undo escapes inside a large payload.
    auto slashesEscaped = [](std::string text) {
        std::string out;
        for (char c : text)
            out += c == '/' ? std::string("\\/") : std::string(1, c);
        return out;
    };
    // Numbers the raw calls. Each needs its own id, because the record is looked up by it
    // afterwards.
    int n = 0;
    // The options as the web half writes them, with the data's JSON text as given.
    auto send = [&](const char* method, const std::string& dataText, const std::string& extra = "") {
        // The message is put together as text, not from an Object, so that the escapes in dataText
        // reach the service exactly as written. An extra therefore has to begin with its own
        // comma.
        auto id = "w" + std::to_string(++n);
        h->sendRaw(R"({"type":"call","id":")" + id + R"(","service":"Filesystem","method":")" + method
                + R"(","options":{"path":"out.bin","directory":"DOCUMENTS","data":")" + dataText + "\"" + extra + "}}",
            id);
        h->runUntilIdle();
        return h->record(id);
    };
    // Base64 turns 3 bytes into 4 characters, so 49152 bytes become 65536 characters and 49149
    // bytes become 65532, the nearest smaller size without padding. The two stand on either side
    // of the size from which a payload is kept in the message's text.
    const std::string below = bytesOf(49149), exact = bytesOf(49152), large = bytesOf(3u << 20);
    ASSERT_EQ(b64(exact).size(), 65536u);
    struct Case {
        const char* what;
        const char* method;
        std::string dataText;
        std::string extra;
        std::string written;
    };
    // All rows write the same out.bin in this order, and the last one depends on it: it appends to
    // the 100000 letters left by the row before. A row added between them would change what the
    // append must give.
    const Case cases[] = {
        { "just below the size kept", "writeFile", b64(below), "", below },
        { "the size kept", "writeFile", b64(exact), "", exact },
        { "3 MiB", "writeFile", b64(large), R"(,"recursive":false)", large },
        { "a data URL", "writeFile", "data:application/octet-stream;base64," + b64(large), "", large },
        { "escaped slashes", "writeFile", slashesEscaped(b64(large)), "", large },
        { "text", "writeFile", std::string(100000, 'x') + "\\u00e9", R"(,"encoding":"utf8")", std::string(100000, 'x') + "\xC3\xA9" },
        { "ASCII text", "writeFile", std::string(100000, 'y'), R"(,"encoding":"ascii")", std::string(100000, 'y') },
        { "appended", "appendFile", b64(exact), "", std::string(100000, 'y') + exact },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rec = send(c.method, c.dataText, c.extra);
        ASSERT_TRUE(rec);
        expectOk(rec, c.what);
        // Only writeFile answers with a URI; appendFile has no result to look at.
        if (std::string_view(c.method) == "writeFile") {
            EXPECT_EQ(resultString(rec, "uri"), uriOf("out.bin"));
        }
        auto got = readBytes(documents() / "out.bin");
        EXPECT_EQ(got.size(), c.written.size());
        // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of content. The
        // size check above gives the first hint instead.
        EXPECT_TRUE(got == c.written);
    }
    // Refused as a small payload of the same fault is: not Base64, or no
    // form in the encoding; the file keeps what it held.
    auto before = readBytes(documents() / "out.bin");
    // One character outside the alphabet, deep in the payload, must be found before anything is
    // written, as the unchanged file is checked at the end.
    auto notBase64 = b64(large);
    notBase64[1000] = '*';
    // Each pair has the same fault in a large and a small payload: a foreign character, a data URL
    // without the base64 mark, and one character too many. 3 MiB is a multiple of three bytes, so
    // its Base64 has no padding, and the added "A" leaves one character over, just as the five in
    // "AAAAA" do.
    const std::pair<std::string, std::string> refused[] = {
        { notBase64, "*AAA" },
        { "data:text/plain," + b64(large), "data:text/plain,AAAA" },
        { b64(large) + "A", "AAAAA" },
    };
    for (auto& [big, small] : refused) {
        SCOPED_TRACE(small);
        // Code and message are compared with those of the small payload and not with fixed text,
        // so the test asks only that both sizes are refused alike.
        auto a = send("writeFile", big), b = send("writeFile", small);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(only(a).isRejection());
        EXPECT_EQ(only(a).code(), only(b).code());
        EXPECT_EQ(only(a).message(), only(b).message());
    }
    auto ascii = send("writeFile", std::string(100000, 'z') + "\\u00e9", R"(,"encoding":"ascii")");
    auto asciiSmall = send("writeFile", "z\\u00e9", R"(,"encoding":"ascii")");
    EXPECT_EQ(only(ascii).code(), only(asciiSmall).code());
    EXPECT_EQ(only(ascii).message(), only(asciiSmall).message());
    // Neither the large nor the small refusals may have touched the file.
    EXPECT_TRUE(readBytes(documents() / "out.bin") == before);
}

// Covers appending to an existing file, creating a missing one, and the parent rule, which is the
// one writeFile has: a missing parent fails unless recursive is set.
TEST_F(OperationsTest, AppendFileExtendsOrCreates)
{
    auto first = call("appendFile", at("log.txt", { { "data", "one" }, { "encoding", "utf8" } }));
    auto& a = only(first);
    EXPECT_FALSE(a.isRejection()) << a.message();
    // A successful append carries no result at all, not even the URI that writeFile gives.
    EXPECT_FALSE(a.hasResult);
    call("appendFile", at("log.txt", { { "data", b64(",two") } }));
    call("appendFile", at("log.txt", { { "data", ",three" }, { "encoding", "ascii" } }));
    EXPECT_EQ(readBytes(documents() / "log.txt"), "one,two,three");

    // The same unencodable text is reported differently depending on whether the file exists. For
    // an existing file the message names the encoding; for one still to be created it says that
    // the file could not be saved.
    auto ascii = call("appendFile", at("log.txt", { { "data", "\xC3\xA9" }, { "encoding", "ascii" } }));
    EXPECT_EQ(only(ascii).message(), "'appendFile' failed with: Can't decode data using encoding .ascii.");
    auto missing = call("appendFile", at("other.txt", { { "data", "\xC3\xA9" }, { "encoding", "ascii" } }));
    EXPECT_EQ(only(missing).message(), "'appendFile' failed with: The file \u201Cother.txt\u201D couldn\u2019t be saved using text encoding Western (ASCII).");
    auto noParent = call("appendFile", at("x/y.txt", { { "data", "z" }, { "encoding", "utf8" } }));
    EXPECT_EQ(only(noParent).code(), "OS-PLUG-FILE-0011");
    auto recursive = call("appendFile", at("x/y.txt", { { "data", "z" }, { "encoding", "utf8" }, { "recursive", true } }));
    expectOk(recursive, "recursive append");
    EXPECT_EQ(readBytes(documents() / "x" / "y.txt"), "z");
}

// An append that the disk (here a size limit) stops part-way takes back
// what it wrote: the file keeps its old length and bytes.
TEST_F(OperationsTest, AFailedAppendLeavesTheFileAsItWas)
{
    // Ten bytes are there first. With the limit of 4096 set below, part of the 65536 new bytes
    // fits, so the append fails after it has begun and has something to take back.
    writeBytes(documents() / "log.txt", "0123456789");
    struct Case {
        const char* label;
        Object options;
    } cases[] = {
        { "text", at("log.txt", { { "data", std::string(65536, 'a') }, { "encoding", "utf8" } }) },
        { "bytes", at("log.txt", { { "data", b64(std::string(65536, 'b')) } }) },
    };
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with EFBIG instead, which is the "File too large" in the
    // expected message.
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 4096;
    for (auto& c : cases) {
        // The limit holds for the whole process, so it is set for the one call only and lifted
        // before the checks, which may themselves write output.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        auto rec = call("appendFile", c.options);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(only(rec).code(), "OS-PLUG-FILE-0013") << c.label;
        EXPECT_EQ(only(rec).message(), "'appendFile' failed with: The file \u201Clog.txt\u201D couldn\u2019t be saved: File too large.") << c.label;
        EXPECT_EQ(readBytes(documents() / "log.txt"), "0123456789") << c.label;
    }
    ::signal(SIGXFSZ, previous);
}

// Follows directories through their life in one test. Later steps build on earlier ones: "one" is
// made empty, listed, filled, listed again, refused by a plain rmdir and then removed recursively.
TEST_F(OperationsTest, DirectoriesAreMadeListedAndRemoved)
{
    expectOk(call("mkdir", at("one")), "mkdir");
    EXPECT_TRUE(fs::is_directory(documents() / "one"));
    expectOk(call("mkdir", at("two/three/four", { { "recursive", true } })), "mkdir recursive");
    EXPECT_TRUE(fs::is_directory(documents() / "two" / "three" / "four"));
    // recursive does not make mkdir accept a directory that already exists; it only allows missing
    // parents to be made.
    EXPECT_EQ(only(call("mkdir", at("one", { { "recursive", true } }))).code(), "OS-PLUG-FILE-0010");

    auto empty = call("readdir", at("one"));
    // This pointer leads into the answer of the listing above it, so the record has to stay in a
    // variable for as long as files is used.
    auto* files = only(empty).resultObject()->getArray("files");
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(files->empty());

    writeBytes(documents() / "one" / ".hidden", "h");
    writeBytes(documents() / "one" / "f.txt", "12345");
    fs::create_directories(documents() / "one" / "sub");
    auto listing = call("readdir", at("one"));
    files = only(listing).resultObject()->getArray("files");
    ASSERT_EQ(files->size(), 3u);
    std::map<std::string, Object> byName;
    // The entries are collected by name, because the order in which a directory is listed is not
    // fixed.
    for (auto& f : *files) {
        EXPECT_EQ(f.asObject()->size(), 6u);
        byName[f.asObject()->getString("name", "")] = *f.asObject();
    }
    EXPECT_EQ(byName["f.txt"].getString("type", ""), "file");
    EXPECT_EQ(byName["f.txt"].getInt("size", -1), 5);
    EXPECT_EQ(byName["f.txt"].getString("uri", ""), uriOf("one/f.txt"));
    EXPECT_EQ(byName["sub"].getString("type", ""), "directory");
    // A subdirectory's URI ends in a slash, while that of a regular file does not.
    EXPECT_EQ(byName["sub"].getString("uri", ""), uriOf("one/sub/"));
    // Names that begin with a dot are listed like all others.
    EXPECT_EQ(byName[".hidden"].getInt("size", -1), 1);

    EXPECT_EQ(only(call("rmdir", at("one"))).code(), "OS-PLUG-FILE-0012");
    expectOk(call("rmdir", at("one", { { "recursive", true } })), "rmdir recursive");
    EXPECT_FALSE(fs::exists(documents() / "one"));
    expectOk(call("rmdir", at("two/three/four")), "rmdir empty");
    EXPECT_FALSE(fs::exists(documents() / "two" / "three" / "four"));

    writeBytes(documents() / "plain.txt", "p");
    // Without recursive, rmdir refuses a regular file; with it, the same file is removed.
    // deleteFile below takes a whole directory tree without being asked for recursion.
    EXPECT_EQ(only(call("rmdir", at("plain.txt"))).code(), "OS-PLUG-FILE-0013");
    expectOk(call("rmdir", at("plain.txt", { { "recursive", true } })), "rmdir of a file, recursive");
    EXPECT_FALSE(fs::exists(documents() / "plain.txt"));

    writeBytes(documents() / "tree" / "a" / "b.txt", "b");
    expectOk(call("deleteFile", at("tree")), "deleteFile of a directory");
    EXPECT_FALSE(fs::exists(documents() / "tree"));
}

// One entry that cannot be examined makes the whole listing fail, and no partial list is returned.
// The error names the listed directory, not the entry at fault.
TEST_F(OperationsTest, ReaddirFailsWholeOnABrokenEntry)
{
    fs::create_directories(documents() / "d");
    writeBytes(documents() / "d" / "ok.txt", "x");
    // The link's target lies in the listed directory but does not exist. Since the link stays
    // inside, it is followed, and following it is what fails.
    fs::create_symlink(documents() / "d" / "gone.txt", documents() / "d" / "broken");
    auto rec = call("readdir", at("d"));
    EXPECT_EQ(only(rec).code(), "OS-PLUG-FILE-0008");
    EXPECT_EQ(only(rec).message(), "'readdir' failed because file at '" + uriOf("d/") + "' does not exist.");
}

TEST_F(OperationsTest, StatDescribesAnItem)
{
    writeBytes(documents() / "s.txt", "abc");
    // The first pair is the access time, the second the modification time. Only the second is
    // looked for in the answer: 123456789 nanoseconds become 123 milliseconds.
    struct timespec times[2] = { { 1000, 0 }, { 1700000000, 123456789 } };
    ASSERT_EQ(utimensat(AT_FDCWD, (documents() / "s.txt").c_str(), times, 0), 0);
    auto rec = call("stat", at("s.txt"));
    auto* o = only(rec).resultObject();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->getString("name", ""), "s.txt");
    EXPECT_EQ(o->getString("type", ""), "file");
    EXPECT_EQ(o->getInt("size", -1), 3);
    EXPECT_EQ(o->getInt("mtime", -1), 1700000000123);
    // The status-change time cannot be chosen with utimensat, so it is only held between zero and
    // the present, with a second to spare for clocks that differ slightly.
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GT(o->getInt("ctime", 0), 0);
    EXPECT_LE(o->getInt("ctime", 0), now + 1000);
    EXPECT_EQ(o->getString("uri", ""), uriOf("s.txt"));

    // An empty path names the base directory itself, whose own name appears in the answer.
    auto dir = call("stat", at(""));
    EXPECT_EQ(only(dir).resultObject()->getString("type", ""), "directory");
    EXPECT_EQ(only(dir).resultObject()->getString("name", ""), "Documents");
}

// The second argument is in nanoseconds. 499999 of them are just under half a millisecond and are
// dropped, 500000 round up to 1001, and 999999999 carry into the next second, giving 2000. A time
// before 1970 becomes 0, not a negative number.
TEST_F(OperationsTest, TimesRoundHalfAwayFromZeroAndClampBefore1970)
{
    using calvento::filesystem::millisecondsSince1970;
    EXPECT_EQ(millisecondsSince1970(1, 499999), 1000);
    EXPECT_EQ(millisecondsSince1970(1, 500000), 1001);
    EXPECT_EQ(millisecondsSince1970(1, 999999999), 2000);
    EXPECT_EQ(millisecondsSince1970(0, 0), 0);
    EXPECT_EQ(millisecondsSince1970(-5, 0), 0);
}

// The URI is worked out without the file having to exist, and asking for it does not create the
// file.
TEST_F(OperationsTest, GetUriTouchesNothing)
{
    EXPECT_EQ(resultString(call("getUri", at("ghost.txt")), "uri"), uriOf("ghost.txt"));
    EXPECT_FALSE(fs::exists(documents() / "ghost.txt"));
}

// An existing file at the destination is replaced, an existing directory is not. Since replacing
// means that the old destination goes, a source and destination that are the same item must be
// recognised first, or the only copy would be lost.
TEST_F(OperationsTest, RenameAndCopyReplaceFilesButNotDirectories)
{
    auto both = [&](const char* from, const char* to) { return at("", { { "from", from }, { "to", to } }); };
    writeBytes(documents() / "a.txt", "A");
    writeBytes(documents() / "b.txt", "B");
    expectOk(call("rename", both("a.txt", "b.txt")), "rename onto a file");
    EXPECT_FALSE(fs::exists(documents() / "a.txt"));
    EXPECT_EQ(readBytes(documents() / "b.txt"), "A");

    expectOk(call("rename", both("b.txt", "b.txt")), "rename onto itself");
    EXPECT_EQ(readBytes(documents() / "b.txt"), "A");
    EXPECT_EQ(resultString(call("copy", both("b.txt", "b.txt")), "uri"), uriOf("b.txt"));

    // Another spelling of the same entry is the same item: nothing is deleted.
    fs::create_directories(documents() / "sub");
    // The link leads from inside sub back to the documents directory, so sub/back/b.txt is the
    // same file as b.txt, although the two paths cannot be matched by comparing text.
    fs::create_directory_symlink(documents(), documents() / "sub" / "back");
    for (const char* alias : { "./b.txt", "sub/../b.txt", "sub/back/b.txt" }) {
        expectOk(call("rename", both("b.txt", alias)), alias);
        EXPECT_EQ(readBytes(documents() / "b.txt"), "A") << alias;
        // The answered URI repeats the path as the caller spelled it; it is not reduced to the
        // shortest form.
        EXPECT_EQ(resultString(call("copy", both("b.txt", alias)), "uri"), uriOf(alias[0] == '.' ? "./b.txt" : alias)) << alias;
        EXPECT_EQ(readBytes(documents() / "b.txt"), "A") << alias;
    }
    // Removes the link itself, not the directory it leads to.
    fs::remove(documents() / "sub" / "back");

    EXPECT_EQ(resultString(call("copy", both("b.txt", "c.txt")), "uri"), uriOf("c.txt"));
    EXPECT_EQ(readBytes(documents() / "b.txt"), "A");
    EXPECT_EQ(readBytes(documents() / "c.txt"), "A");

    fs::create_directories(documents() / "dir");
    // The refusal must leave both sides as they were: the source still has its content and the
    // destination is still a directory.
    auto ontoDirectory = call("rename", both("b.txt", "dir"));
    EXPECT_EQ(only(ontoDirectory).code(), "OS-PLUG-FILE-0013");
    EXPECT_NE(only(ontoDirectory).message().find("'rename' failed with: "), std::string::npos);
    EXPECT_EQ(readBytes(documents() / "b.txt"), "A");
    EXPECT_TRUE(fs::is_directory(documents() / "dir"));

    writeBytes(documents() / "tree" / "x" / "y.txt", "Y");
    // Copying a directory takes everything below it, and the destination's URI has the closing
    // slash of a directory.
    EXPECT_EQ(resultString(call("copy", both("tree", "tree2")), "uri"), uriOf("tree2/"));
    EXPECT_EQ(readBytes(documents() / "tree2" / "x" / "y.txt"), "Y");
    expectOk(call("rename", both("tree2", "tree3")), "rename a directory");
    EXPECT_EQ(readBytes(documents() / "tree3" / "x" / "y.txt"), "Y");

    // A destination file deleted before a failing copy stays deleted.
    writeBytes(documents() / "victim.txt", "V");
    auto missingParent = call("copy", at("", { { "from", "c.txt" }, { "to", "victim.txt" }, { "toDirectory", "CACHE" } }));
    expectOk(missingParent, "copy to another directory");
    // toDirectory applies to the destination alone: the source is still looked up under DOCUMENTS,
    // while victim.txt is written under CACHE.
    EXPECT_EQ(readBytes(caches() / "victim.txt"), "A");
    auto noParent = call("copy", both("c.txt", "nowhere/c.txt"));
    // A missing parent gives copy the general failure code 0013, not the 0011 that mkdir,
    // writeFile and appendFile use for it. copy does not make the parent either.
    EXPECT_EQ(only(noParent).code(), "OS-PLUG-FILE-0013");
}

// A link in a listed directory is followed where it stays inside the
// directory the call names; one that leads out is described as itself, so
// that nothing outside is examined.
TEST_F(OperationsTest, ReaddirFollowsLinksOnlyWhereTheyStayInside)
{
    writeBytes(documents() / "d" / "file.txt", "12345");
    fs::create_directories(documents() / "d" / "sub");
    // A relative target is resolved from the directory that holds the link, so this one leads to
    // d/sub.
    fs::create_directory_symlink("sub", documents() / "d" / "in");
    fs::create_directory_symlink(outside, documents() / "d" / "out");
    auto listing = call("readdir", at("d"));
    ASSERT_FALSE(only(listing).isRejection()) << only(listing).message();
    std::map<std::string, Object> byName;
    for (auto& f : *only(listing).resultObject()->getArray("files"))
        byName[f.asObject()->getString("name", "")] = *f.asObject();
    struct Case {
        const char* name;
        const char* type;
        std::string uri;
        // A size of -1 means that the row does not check it, since the size of a directory depends
        // on the file system. The link that leads out reports the length of its target's path,
        // which is the size a symbolic link has when it is examined itself.
        int64_t size;
    } cases[] = {
        { "file.txt", "file", uriOf("d/file.txt"), 5 },
        { "in", "directory", uriOf("d/in/"), -1 },
        { "sub", "directory", uriOf("d/sub/"), -1 },
        { "out", "file", uriOf("d/out"), int64_t(outside.string().size()) },
    };
    // Checked before the loop, because looking up a missing name in byName would add an empty
    // entry and change the count.
    EXPECT_EQ(byName.size(), std::size(cases));
    for (auto& c : cases) {
        auto& o = byName[c.name];
        EXPECT_EQ(o.getString("type", ""), c.type) << c.name;
        EXPECT_EQ(o.getString("uri", ""), c.uri) << c.name;
        if (c.size >= 0) {
            EXPECT_EQ(o.getInt("size", -1), c.size) << c.name;
        }
    }
}

// Copies (and moves across file systems) go entry by entry through open
// directories: files keep their bytes and mode, links stay links, FIFOs
// are refused, and a folder copied into itself ends at the path limit.
TEST_F(OperationsTest, CopiesKeepModesAndLinksAndRefuseFifos)
{
    auto both = [&](const std::string& from, const std::string& to) { return at("", { { "from", from }, { "to", to } }); };
    writeBytes(documents() / "tree" / "a.txt", "A");
    // With the usual umask of 022 a new file would get 0644, so finding 0640 on the copy shows
    // that the mode was carried over and not left to the default.
    fs::permissions(documents() / "tree" / "a.txt", fs::perms(0640));
    writeBytes(documents() / "tree" / "sub" / "b.txt", "B");
    fs::create_symlink("a.txt", documents() / "tree" / "link");
    writeBytes(documents() / "plumbing" / "c.txt", "C");
    // The FIFO shares its folder with a regular file, so the folder copy has to be refused on
    // account of one entry. The next row of the failure table copies the FIFO directly and must
    // get the same message.
    ASSERT_EQ(::mkfifo((documents() / "plumbing" / "pipe").c_str(), 0644), 0);
    // Used for the copy within one file system and for the move to another, which must leave the
    // same result.
    auto checkTree = [&](const fs::path& copy, const char* what) {
        EXPECT_EQ(readBytes(copy / "a.txt"), "A") << what;
        EXPECT_EQ(fs::status(copy / "a.txt").permissions() & fs::perms::mask, fs::perms(0640)) << what;
        EXPECT_EQ(readBytes(copy / "sub" / "b.txt"), "B") << what;
        EXPECT_TRUE(fs::is_symlink(copy / "link")) << what;
        EXPECT_EQ(fs::read_symlink(copy / "link"), "a.txt") << what;
    };

    expectOk(call("copy", both("tree", "copy")), "copy a tree");
    checkTree(documents() / "copy", "copy");
    expectOk(call("copy", both("tree/link", "link2")), "copy a link");
    // No a.txt exists beside link2, so the new link leads nowhere. The copy can succeed only if it
    // takes the link as a link, without following it.
    EXPECT_EQ(fs::read_symlink(documents() / "link2"), "a.txt");

    struct Failure {
        const char* from;
        const char* to;
        std::string message;
    } failures[] = {
        { "plumbing", "plumbing2", "'copy' failed with: The file \u201Cpipe\u201D couldn\u2019t be opened because it isn\u2019t a regular file." },
        { "plumbing/pipe", "pipe2", "'copy' failed with: The file \u201Cpipe\u201D couldn\u2019t be opened because it isn\u2019t a regular file." },
        { "tree", "tree/sub/inside", "'copy' failed with: The file \u201Ctree\u201D couldn\u2019t be copied: File name too long." },
        { "tree", "copy", "'copy' failed with: The file \u201Ctree\u201D couldn\u2019t be copied: File exists." },
    };
    for (auto& f : failures) {
        auto& a = only(call("copy", both(f.from, f.to)));
        EXPECT_EQ(a.code(), "OS-PLUG-FILE-0013") << f.from;
        EXPECT_EQ(a.message(), f.message) << f.from;
    }
    // The refused copies must not have consumed or replaced the source.
    EXPECT_TRUE(fs::is_fifo(documents() / "plumbing" / "pipe"));

    // A file that reports no size is copied to its end.
    expectOk(call("copy", Object { { "from", "/proc/self/status" }, { "to", (documents() / "status.txt").string() } }), "copy from /proc");
    // Files under /proc report a size of zero. "Name:" in the result shows that the copy read
    // until the end and did not stop at the reported size.
    EXPECT_NE(readBytes(documents() / "status.txt").find("Name:"), std::string::npos);

    // To another file system a move is a copy and a removal.
    struct stat here, there;
    // rename works only within one file system, so this part needs two different devices. Where
    // /dev/shm is missing or on the same device, the rest is skipped; the checks above have
    // already run by then.
    if (::stat(documents().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/dev/shm/calvento-move-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path elsewhere = fs::path(pattern) / "moved";
    expectOk(call("rename", Object { { "from", (documents() / "tree").string() }, { "to", elsewhere.string() } }), "move across");
    checkTree(elsewhere, "moved across");
    // A move also has to remove the source, which the copy alone would leave in place.
    EXPECT_FALSE(fs::exists(documents() / "tree"));
    fs::remove_all(pattern);
}

// A FIFO or a device is refused at once for reading and writing: a write
// into a FIFO nobody reads never returned and stalled the service, a read of
// /dev/zero grew the process until the kernel killed it.
TEST_F(OperationsTest, FifosAndDevicesAreRefusedWithoutBlocking)
{
    fs::create_directories(documents());
    // Opening a FIFO for writing normally waits for a reader, and here there is none. An operation
    // that opened it in the ordinary way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((documents() / "pipe").c_str(), 0644), 0);
    // The same again outside the base directory, reached by an absolute path without a directory
    // option, so both ways of naming a file are covered.
    ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0644), 0);
    struct Case {
        const char* method;
        Object options;
        const char* name;
    } cases[] = {
        { "writeFile", at("pipe", { { "data", "x" }, { "encoding", "utf8" } }), "pipe" },
        { "appendFile", at("pipe", { { "data", "x" }, { "encoding", "utf8" } }), "pipe" },
        { "readFile", at("pipe"), "pipe" },
        { "writeFile", Object { { "path", (outside / "pipe").string() }, { "data", b64("x") } }, "pipe" },
        { "appendFile", Object { { "path", (outside / "pipe").string() }, { "data", b64("x") } }, "pipe" },
        { "readFile", Object { { "path", (outside / "pipe").string() } }, "pipe" },
        { "readFile", Object { { "path", "/dev/zero" } }, "zero" },
        { "readFile", Object { { "path", "/dev/null" }, { "encoding", "utf8" } }, "null" },
        { "readFileInChunks", Object { { "path", "/dev/zero" }, { "chunkSize", 1024 } }, "zero" },
        { "readFileInChunks", at("pipe", { { "chunkSize", 1024 } }), "pipe" },
        { "writeFile", Object { { "path", "/dev/null" }, { "data", b64("x") } }, "null" },
    };
    for (auto& c : cases) {
        auto rec = call(c.method, c.options);
        ASSERT_FALSE(rec->answers.empty()) << c.method << " " << json::serialize(Value(c.options));
        // Looks at the last answer, since two of the methods in the table belong to calls that may
        // answer more than once.
        auto& a = rec->answers.back();
        EXPECT_EQ(a.code(), "OS-PLUG-FILE-0013") << c.method << " " << json::serialize(Value(c.options));
        EXPECT_EQ(a.message(), "'" + std::string(c.method) + "' failed with: The file \u201C" + c.name
                + "\u201D couldn\u2019t be opened because it isn\u2019t a regular file.")
            << c.method;
    }
    // A write replaces its target by a rename, which would turn the FIFO into a regular file
    // without any error. Its kind is therefore checked after the calls, here and for /dev/null.
    EXPECT_TRUE(fs::is_fifo(documents() / "pipe"));
    EXPECT_TRUE(fs::is_fifo(outside / "pipe"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// The size a file reports is not trusted: files under /proc say they are
// empty. A whole-file read has a limit (kWholeReadLimit) with a message that
// names the way around it.
TEST_F(OperationsTest, ReadFileReadsToTheEndWithinItsLimit)
{
    // The file reports a size of zero but has content, so an answer containing "Name:" proves that
    // reading went on to the real end.
    auto status = call("readFile", Object { { "path", "/proc/self/status" }, { "encoding", "utf8" } });
    EXPECT_NE(resultString(status, "data").find("Name:"), std::string::npos) << resultString(status, "data");

    // A sparse file one byte over the limit costs nothing on disk.
    fs::create_directories(documents());
    {
        // ftruncate extends the file without writing any data. The inner block closes the
        // descriptor before the file is read.
        UniqueFd fd(::open((documents() / "huge.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_EQ(::ftruncate(fd.get(), off_t(filesystem::kWholeReadLimit + 1)), 0);
    }
    // Runs once without an encoding and once with utf8, so that both the Base64 and the text form
    // of a whole read are held to the limit.
    for (auto* encoding : { (const char*)nullptr, "utf8" }) {
        Object options = at("huge.bin");
        if (encoding)
            options.set("encoding", encoding);
        auto& a = only(call("readFile", options));
        EXPECT_EQ(a.code(), "OS-PLUG-FILE-0013");
        EXPECT_EQ(a.message(), "'readFile' failed with: The file \u201Chuge.bin\u201D couldn\u2019t be read at once: it holds more than "
                               "256 MiB, the limit of readFile; read it with readFileInChunks.");
    }
    // The limit applies to reading everything at once. Four bytes from the same oversized file are
    // answered as usual, and as the file is sparse they are zeros.
    auto part = call("readFile", at("huge.bin", { { "offset", 1000 }, { "length", 4 } }));
    EXPECT_EQ(resultString(part, "data"), b64(std::string(4, '\0')));
}

// The new content replaces the old in one rename: a write that fails
// part-way (here the file-size limit; a crash alike) leaves the old content,
// and the file keeps its mode. Writing through a link replaces what the
// link leads to, not the link.
TEST_F(OperationsTest, WriteFileReplacesInOneStep)
{
    writeBytes(documents() / "kept.txt", "old content");
    fs::permissions(documents() / "kept.txt", fs::perms(0640));
    writeBytes(documents() / "real.txt", "real");
    // The target is relative, so the write through the link must end up in real.txt next to it.
    // Were the rename done on the link's own name, the link would be gone and real.txt unchanged.
    fs::create_symlink("real.txt", documents() / "link.txt");

    expectOk(call("writeFile", at("kept.txt", { { "data", "new" }, { "encoding", "utf8" } })), "replace");
    EXPECT_EQ(readBytes(documents() / "kept.txt"), "new");
    // The new content comes in as a new file, which would have a default mode of its own; the old
    // 0640 has to be carried over to it.
    EXPECT_EQ(fs::status(documents() / "kept.txt").permissions() & fs::perms::mask, fs::perms(0640));

    expectOk(call("writeFile", at("link.txt", { { "data", "through" }, { "encoding", "utf8" } })), "through a link");
    EXPECT_TRUE(fs::is_symlink(documents() / "link.txt"));
    EXPECT_EQ(readBytes(documents() / "real.txt"), "through");

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // As in the append test, the signal has to be ignored for the write to fail with an error
    // instead of ending the process, and only the soft limit is lowered.
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto failed = call("writeFile", at("kept.txt", { { "data", std::string(65536, 'n') }, { "encoding", "utf8" } }));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(only(failed).code(), "OS-PLUG-FILE-0013");
    // The 65536 bytes go well over the 4096 allowed, so the failure comes in the middle of
    // writing. The content from the first replacement must still be there in full.
    EXPECT_EQ(readBytes(documents() / "kept.txt"), "new");

    // A write stopped half-way must not leave its unfinished file behind. The directory is read
    // directly, since such a file could have any name, and sorted because the iteration order is
    // not fixed.
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(documents()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "kept.txt", "link.txt", "real.txt" })) << "nothing left behind";
}

// The service holds its base directories open between calls; a base that
// was moved away and made anew is the new one, never the one that left.
TEST_F(OperationsTest, ABaseDirectoryMadeAnewIsTheOneUsed)
{
    writeBytes(documents() / "a.txt", "old");
    // This first read matters beyond its result: it gives the service the chance to open the base
    // directory and keep it, which the moves below then put to the test.
    EXPECT_EQ(resultString(call("readFile", at("a.txt", { { "encoding", "utf8" } })), "data"), "old");
    // The old directory lives on under another name, so a descriptor kept from before would still
    // work and would silently give "old". The next line makes a new directory at the original
    // path.
    fs::rename(documents(), root / "Documents.moved");
    writeBytes(documents() / "a.txt", "new");
    EXPECT_EQ(resultString(call("readFile", at("a.txt", { { "encoding", "utf8" } })), "data"), "new");
    expectOk(call("writeFile", at("b.txt", { { "data", "b" }, { "encoding", "utf8" } })), "write into the new base");
    EXPECT_EQ(readBytes(documents() / "b.txt"), "b");
    // A write through the old descriptor would have landed here.
    EXPECT_FALSE(fs::exists(root / "Documents.moved" / "b.txt"));
    fs::remove_all(documents());
    auto gone = call("readFile", at("a.txt"));
    // With the base gone altogether the file counts as missing; nothing is read from a directory
    // that was held open.
    EXPECT_EQ(only(gone).code(), "OS-PLUG-FILE-0008");
}

// A final "." names the directory itself: it is removed whole, never
// emptied and then reported as an invalid argument.
TEST_F(OperationsTest, AFinalDotNamesTheDirectoryItself)
{
    for (auto* method : { "deleteFile", "rmdir" }) {
        writeBytes(documents() / "sub" / "a.txt", "a");
        writeBytes(documents() / "sub" / "deeper" / "b.txt", "b");
        for (auto* path : { "sub/.", "sub/./" }) {
            auto rec = call(method, at(path, { { "recursive", true } }));
            if (!fs::exists(documents() / "sub"))
                continue;
            ADD_FAILURE() << method << " " << path << ": " << only(rec).message();
        }
        EXPECT_FALSE(fs::exists(documents() / "sub")) << method;
        // Resolving the final dot one step too far would take away the base directory along with
        // sub.
        EXPECT_TRUE(fs::is_directory(documents())) << method;
    }
}

// A directory is swapped with a link to the outside, over and over, while
// each operation goes through it: a call may fail, but it never creates,
// lists, examines, moves, reads or writes anything outside.
TEST_F(OperationsTest, ALinkSwappedInAfterTheResolutionIsNotFollowed)
{
    using calvento::testing::Answer;
    using calvento::testing::CallRecord;
    // Inside and outside hold the same names with other contents (and sizes).
    for (auto* name : { "secret.txt", "source.txt", "log.txt", "gone.txt", "inner/file.txt" })
        writeBytes(documents() / "swap" / name, "inside");
    for (auto* name : { "secret.txt", "source.txt", "log.txt", "gone.txt", "inner/file.txt", "outside-only.txt" })
        writeBytes(outside / name, "SECRET-OUTSIDE");
    writeBytes(documents() / "mine.txt", "mine");
    writeBytes(documents() / "minedir" / "f.txt", "mine");
    fs::create_directory_symlink(outside, documents() / "other");
    // The real directory, wherever the swapping has put it.
    UniqueFd inside(::open((documents() / "swap").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The descriptor refers to the directory itself, not to its name, so it still leads to the
    // real one while the name swap is a link to the outside. All clean-up inside goes through it.
    ASSERT_TRUE(inside);
    auto removeInside = [&](const char* name) { (void)platform::removeTree(inside.get(), name); };
    auto both = [&](const char* from, const char* to) { return at("", { { "from", from }, { "to", to } }); };
    // Gives an empty string for a missing file, so a check can compare contents without asking
    // first whether the file is there.
    auto text = [](const fs::path& p) { return fs::exists(p) ? readBytes(p) : std::string(); };

    struct Case {
        // One operation under test. run sends the call, escaped inspects the answer or the disk
        // for a trace of the outside, and restore puts both sides back so that the next round
        // starts from the same state.
        const char* what;
        std::function<std::shared_ptr<CallRecord>()> run;
        // True when the call reached the outside.
        std::function<bool(const Answer&)> escaped;
        // Runs after each round whether or not the call succeeded, and while the swapping goes on,
        // so it must cope with nothing having happened and may not reach the inside through the
        // name swap.
        std::function<void()> restore;
    } cases[] = {
        { "readFile", [&] { return call("readFile", at("swap/secret.txt", { { "encoding", "utf8" } })); },
            [&](const Answer& a) { return !a.isRejection() && a.resultObject()->getString("data", "") != "inside"; }, [] {} },
        { "writeFile", [&] { return call("writeFile", at("swap/written.txt", { { "data", "x" }, { "encoding", "utf8" } })); },
            [&](const Answer&) { return fs::exists(outside / "written.txt"); },
            [&] { removeInside("written.txt"); fs::remove(outside / "written.txt"); } },
        { "appendFile", [&] { return call("appendFile", at("swap/log.txt", { { "data", "x" }, { "encoding", "utf8" } })); },
            [&](const Answer&) { return text(outside / "log.txt") != "SECRET-OUTSIDE"; },
            [&] { writeBytes(outside / "log.txt", "SECRET-OUTSIDE"); } },
        { "deleteFile", [&] { return call("deleteFile", at("swap/gone.txt")); },
            [&](const Answer&) { return !fs::exists(outside / "gone.txt"); },
            [&] {
                // Makes the file again if the call deleted it. It comes back empty, which is
                // enough, as this row asks only whether the outside file still exists.
                UniqueFd again(::openat(inside.get(), "gone.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                if (!fs::exists(outside / "gone.txt"))
                    writeBytes(outside / "gone.txt", "SECRET-OUTSIDE");
            } },
        { "mkdir", [&] { return call("mkdir", at("swap/made")); },
            [&](const Answer&) { return fs::exists(outside / "made"); },
            [&] { removeInside("made"); fs::remove_all(outside / "made"); } },
        { "mkdir recursive", [&] { return call("mkdir", at("swap/deep/er", { { "recursive", true } })); },
            [&](const Answer&) { return fs::exists(outside / "deep"); },
            [&] { removeInside("deep"); fs::remove_all(outside / "deep"); } },
        { "stat", [&] { return call("stat", at("swap/secret.txt")); },
            [&](const Answer& a) { return !a.isRejection() && a.resultObject()->getInt("size", -1) != 6; }, [] {} },
        { "readdir", [&] { return call("readdir", at("swap")); },
            [&](const Answer& a) {
                // A refused listing has shown nothing, so it cannot be an escape.
                if (a.isRejection())
                    return false;
                for (auto& f : *a.resultObject()->getArray("files"))
                    if (f.asObject()->getString("name", "") == "outside-only.txt")
                        return true;
                return false;
            },
            [] {} },
        { "rename from", [&] { return call("rename", both("swap/source.txt", "taken.txt")); },
            [&](const Answer&) { return !fs::exists(outside / "source.txt") || text(documents() / "taken.txt") == "SECRET-OUTSIDE"; },
            [&] {
                // Which file was moved is known from its content. One that came from outside is
                // returned there, so that an escape is counted once and does not spoil the rounds
                // after it; otherwise the file goes back through the descriptor.
                if (text(documents() / "taken.txt") == "SECRET-OUTSIDE")
                    fs::rename(documents() / "taken.txt", outside / "source.txt");
                else if (fs::exists(documents() / "taken.txt"))
                    ::renameat(AT_FDCWD, (documents() / "taken.txt").c_str(), inside.get(), "source.txt");
            } },
        { "rename to", [&] { return call("rename", both("mine.txt", "swap/moved.txt")); },
            [&](const Answer&) { return fs::exists(outside / "moved.txt"); },
            [&] {
                // Returns mine.txt from wherever the move took it. If the call failed, the file
                // never left, and the renameat that follows finds no moved.txt and changes
                // nothing.
                if (fs::exists(outside / "moved.txt"))
                    fs::rename(outside / "moved.txt", documents() / "mine.txt");
                ::renameat(inside.get(), "moved.txt", AT_FDCWD, (documents() / "mine.txt").c_str());
            } },
        { "copy from", [&] { return call("copy", both("swap/secret.txt", "copied.txt")); },
            [&](const Answer&) { return text(documents() / "copied.txt") == "SECRET-OUTSIDE"; },
            [&] { fs::remove(documents() / "copied.txt"); } },
        { "copy a directory from", [&] { return call("copy", both("swap/inner", "innercopy")); },
            [&](const Answer&) { return text(documents() / "innercopy" / "file.txt") == "SECRET-OUTSIDE"; },
            [&] { fs::remove_all(documents() / "innercopy"); } },
        { "copy to", [&] { return call("copy", both("mine.txt", "swap/copied.txt")); },
            [&](const Answer&) { return fs::exists(outside / "copied.txt"); },
            [&] { removeInside("copied.txt"); fs::remove(outside / "copied.txt"); } },
        { "copy a directory to", [&] { return call("copy", both("minedir", "swap/dircopy")); },
            [&](const Answer&) { return fs::exists(outside / "dircopy"); },
            [&] { removeInside("dircopy"); fs::remove_all(outside / "dircopy"); } },
    };

    // Shared by the two threads, hence atomic: the swapper reads it on each turn and the test sets
    // it once at the end.
    std::atomic<bool> stop { false };
    std::thread swapper([&] {
        // RENAME_EXCHANGE trades the two names in one step, so the name swap exists at every
        // moment and is either the real directory or the link. With two ordinary renames there
        // would be gaps in which calls fail merely because the name is missing.
        while (!stop.load())
            ::renameat2(AT_FDCWD, (documents() / "swap").c_str(), AT_FDCWD, (documents() / "other").c_str(), RENAME_EXCHANGE);
    });
    for (auto& c : cases) {
        int escapes = 0, succeeded = 0;
        // Under load the swapper can win thousands of times in a row; the
        // row goes on until one call got through as well.
        for (int i = 0; i < 2000 || (succeeded == 0 && i < 50000); ++i) {
            auto rec = c.run();
            auto& a = only(rec);
            // A round counts as an escape, a success or neither. Refusals are the third kind: they
            // are allowed, since the link may be in place when the call arrives.
            if (c.escaped(a))
                ++escapes;
            else if (!a.isRejection())
                ++succeeded;
            c.restore();
        }
        EXPECT_EQ(escapes, 0) << c.what;
        // Without this a service that refused each call would pass, and having no escapes would
        // prove nothing.
        EXPECT_GT(succeeded, 0) << c.what;
    }
    stop = true;
    // The thread has to be joined before it goes out of scope, as destroying a running std::thread
    // ends the process. That is why the checks in the loop are EXPECT and not ASSERT, which would
    // return early.
    swapper.join();
    // A last look at the outside as a whole, independent of the checks in each row: the files
    // there keep their content, and none of the names the calls tried to create has appeared.
    for (auto* name : { "secret.txt", "source.txt", "log.txt", "gone.txt", "inner/file.txt", "outside-only.txt" })
        EXPECT_EQ(text(outside / name), "SECRET-OUTSIDE") << name;
    for (auto* name : { "written.txt", "made", "deep", "moved.txt", "copied.txt", "dircopy" })
        EXPECT_FALSE(fs::exists(outside / name)) << name;
}
