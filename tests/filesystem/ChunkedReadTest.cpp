/*
 * Exercises readFileInChunks, and Base64 readFile calls large enough to be handed over, from the
 * options sent to the answers recorded. Tests write files under the documents directory, send
 * calls through the fixture and compare the recorded answers as plain strings; in a chunked read
 * an empty string is the final answer. Two tests install a hook in place of the page's process,
 * look at the read it is offered and then choose how that read ends. Several count open
 * descriptors before and after a call, so they depend on everything the service keeps open having
 * been opened beforehand.
 */
#include "FilesystemFixture.h"

#include "services/filesystem/ChunkedRead.h"
#include "services/filesystem/FileIo.h"

#include <dirent.h>

using namespace calvento;
using namespace calvento::filesystem::testing;

namespace {

class ChunkedReadTest : public FilesystemTest {
protected:
    // Sends one readFileInChunks call for a file under DOCUMENTS. The entries of extra are set
    // last, so a case that passes its own "directory" would replace the default one.
    std::shared_ptr<calvento::testing::CallRecord> read(const char* path, Object extra)
    {
        Object o { { "path", path }, { "directory", "DOCUMENTS" } };
        for (auto& [k, v] : extra)
            o.set(k, v);
        return call("readFileInChunks", o);
    }
    // Every answer's data, the last one included; "!" + message for a rejection.
    static std::vector<std::string> answersOf(const std::shared_ptr<calvento::testing::CallRecord>& rec)
    {
        std::vector<std::string> out;
        for (auto& a : rec->answers)
            out.push_back(a.isRejection() ? "!" + a.message() : std::string(a.resultObject()->getString("data", "<none>")));
        return out;
    }
    // Plays the web process module: what the next read offers the page.
    struct Offer {
        // These are references to the fixture's members, not copies. A test binds them before it
        // sends the call, while they are still empty, and sees them filled in once the hook has
        // run.
        std::optional<PageRead>& read;
        std::string& callId;
        PageReadDone& done;
    };
    // Installs the hook that receives an offered read and returns a view of where it will be
    // stored. Call it before the read is sent. The hook captures this fixture and stays installed
    // until the test sets pageReads back to nullptr, which the tables do at the end of each row.
    Offer takeTheOffer()
    {
        // Whatever an earlier row stored is dropped first, so that an empty m_offered after the
        // call proves that this row's read was not offered, and no descriptor of an earlier offer
        // is still held.
        m_offered = {};
        m_offeredId.clear();
        m_done = {};
        // The hook only stores what it is given and does not answer. The read therefore stays
        // undecided until the test calls done, which lets it check that nothing was sent in the
        // meantime.
        h->pageReads = [this](std::string callId, PageRead read, PageReadDone done) {
            m_offeredId = std::move(callId);
            m_offered = std::move(read);
            m_done = std::move(done);
        };
        return { m_offered, m_offeredId, m_done };
    }
    // Counts the entries of /proc/self/fd. The count includes "." and ".." and the descriptor that
    // opendir itself uses, so the number means nothing alone; two counts taken the same way can be
    // compared, since these extras are in both.
    static size_t openDescriptors()
    {
        size_t n = 0;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (readdir(d))
                ++n;
            closedir(d);
        }
        return n;
    }

private:
    std::optional<PageRead> m_offered;
    std::string m_offeredId;
    PageReadDone m_done;
};

std::string b64(std::string_view s) { return base64::encode(s); }

} // namespace

// Without a text encoding the size becomes the next multiple of three above the request, as in r -
// r % 3 + 3 with C++'s truncating remainder: 4 gives 4 - 1 + 3 = 6, and 3, already a multiple,
// still moves on to 6. With a text encoding the requested size is used unchanged.
TEST_F(ChunkedReadTest, EffectiveChunkSizeTable)
{
    using calvento::filesystem::effectiveChunkSize;
    struct Case {
        // Negative requests follow from the same truncation: -1 % 3 is -1, so -1 gives 3, while -3
        // gives 0 and -6 gives -3. The last row is the largest request whose result still fits: it
        // ends in 805, leaves remainder 2 and becomes the number ending in 806.
        int64_t requested, effective;
    } cases[] = { { 1, 3 }, { 2, 3 }, { 3, 6 }, { 4, 6 }, { 6, 9 }, { 1000, 1002 }, { 1024, 1026 }, { 65536, 65538 }, { 0, 3 }, { -1, 3 },
        { -3, 0 }, { -6, -3 }, { 9223372036854775805, 9223372036854775806 } };
    for (auto& c : cases) {
        EXPECT_EQ(effectiveChunkSize(c.requested, std::nullopt), c.effective) << c.requested;
        EXPECT_EQ(effectiveChunkSize(c.requested, calvento::filesystem::TextEncoding::Utf8), c.requested) << c.requested;
    }
    // Both requests would round to a number above INT64_MAX, so the result is empty instead of a
    // wrapped value. The same maximum is accepted with a text encoding, because nothing is added
    // to it there.
    EXPECT_FALSE(effectiveChunkSize(9223372036854775806, std::nullopt));
    EXPECT_FALSE(effectiveChunkSize(9223372036854775807, std::nullopt));
    EXPECT_EQ(effectiveChunkSize(9223372036854775807, calvento::filesystem::TextEncoding::Ascii), 9223372036854775807);
}

// Each row lists the complete sequence of answers, including the empty one that closes the call.
// In the first row a chunk size of 3 is raised to 6, so ten bytes arrive as six and four. A size
// that comes out as zero or less, such as -3 for Base64 or -5 for ASCII, reads nothing and goes
// straight to the end, without an error.
TEST_F(ChunkedReadTest, ChunksArriveKeptAliveInFileOrderThenTheEnd)
{
    writeBytes(documents() / "ten.bin", "0123456789");
    writeBytes(documents() / "empty.bin", "");
    writeBytes(documents() / "text.txt", "hello world");
    struct Case {
        const char* path;
        Object options;
        std::vector<std::string> answers;
    } cases[] = {
        { "ten.bin", { { "chunkSize", 3 } }, { b64("012345"), b64("6789"), "" } },
        { "ten.bin", { { "chunkSize", 3 }, { "offset", 2 }, { "length", 4 } }, { b64("2345"), "" } },
        { "ten.bin", { { "chunkSize", 1 } }, { b64("012"), b64("345"), b64("678"), b64("9"), "" } },
        { "ten.bin", { { "chunkSize", -2 }, { "length", 5 } }, { b64("012"), b64("34"), "" } },
        { "ten.bin", { { "chunkSize", -3 } }, { "" } },
        { "ten.bin", { { "chunkSize", 100 }, { "offset", 10 } }, { "" } },
        { "ten.bin", { { "chunkSize", 100 }, { "offset", 99 } }, { "" } },
        { "ten.bin", { { "chunkSize", 9223372036854775805 } }, { b64("0123456789"), "" } },
        { "empty.bin", { { "chunkSize", 3 } }, { "" } },
        { "text.txt", { { "chunkSize", 4 }, { "encoding", "utf8" } }, { "hell", "o wo", "rld", "" } },
        { "text.txt", { { "chunkSize", 0 }, { "encoding", "utf8" } }, { "" } },
        { "text.txt", { { "chunkSize", -5 }, { "encoding", "ascii" } }, { "" } },
        { "text.txt", { { "chunkSize", 5 }, { "encoding", "ascii" }, { "offset", 6 }, { "length", 3 } }, { "wor", "" } },
    };
    for (auto& c : cases) {
        auto rec = read(c.path, c.options);
        std::string label = std::string(c.path) + " " + json::serialize(Value(c.options));
        EXPECT_EQ(answersOf(rec), c.answers) << label;
        ASSERT_FALSE(rec->answers.empty());
        // The bound is written as i + 1 < size so that the last answer is left out: each earlier
        // one must keep the call open, and the last must release it.
        for (size_t i = 0; i + 1 < rec->answers.size(); ++i)
            EXPECT_TRUE(rec->answers[i].keep) << label << " answer " << i;
        EXPECT_FALSE(rec->answers.back().keep) << label;
    }
}

// Base64 pads only when its input is not a multiple of three bytes. Chunks of a multiple of three
// can therefore be joined as text; a padded chunk in the middle would spoil the result. Here 29983
// bytes follow the offset, one more than a multiple of three, so only the last chunk with data
// carries padding.
TEST_F(ChunkedReadTest, JoinedBase64ChunksAreTheBase64OfTheRange)
{
    std::string bytes;
    // The i >> 8 term shifts the pattern by one every 256 bytes. Without it the data would repeat
    // with that period, and a chunk taken from the wrong multiple of 256 would look right.
    for (int i = 0; i < 30000; ++i)
        bytes += char(i * 7 + (i >> 8));
    writeBytes(documents() / "big.bin", bytes);
    for (int64_t size : { 1, 2, 1000, 4096, 65536 }) {
        auto rec = read("big.bin", Object { { "chunkSize", size }, { "offset", 17 } });
        std::string joined;
        for (auto& a : rec->answers) {
            ASSERT_FALSE(a.isRejection()) << a.message();
            joined += a.resultObject()->getString("data", "");
        }
        EXPECT_EQ(joined, base64::encode(std::string_view(bytes).substr(17))) << size;
    }
}

// Text is decoded chunk by chunk, and nothing is carried over from one chunk to the next. A
// character that straddles a boundary therefore fails the read, after the chunks before it have
// been delivered.
TEST_F(ChunkedReadTest, FailuresEndTheCallAfterTheChunksAlreadySent)
{
    // The two bytes of the accented letter stand at positions 3 and 4. Chunks of 4 or 2 cut
    // between them, while chunks of 3 keep them together. The literal is split before the d
    // because d is a hex digit and would otherwise be taken into the escape.
    writeBytes(documents() / "split.txt", "abc\xC3\xA9" "d");
    // Seven bytes: a byte order mark, two whole UTF-16 units and half of a third. The first chunk
    // of 4 is the mark and "a", and the mark is not part of the decoded text; the second chunk has
    // 3 bytes, which cannot be whole units.
    writeBytes(documents() / "wide.txt", std::string("\xFF\xFE" "a\0b\0c", 7));
    fs::create_directories(documents() / "folder");
    struct Case {
        const char* path;
        Object options;
        std::vector<std::string> answers;
    } cases[] = {
        { "split.txt", { { "chunkSize", 4 }, { "encoding", "utf8" } },
            { "!'readFileInChunks' failed with: Can't encode data using encoding .utf8." } },
        { "split.txt", { { "chunkSize", 3 }, { "encoding", "utf8" } }, { "abc", "\xC3\xA9" "d", "" } },
        { "split.txt", { { "chunkSize", 2 }, { "encoding", "utf8" } },
            { "ab", "!'readFileInChunks' failed with: Can't encode data using encoding .utf8." } },
        { "split.txt", { { "chunkSize", 2 }, { "encoding", "ascii" } },
            { "ab", "!'readFileInChunks' failed with: Can't encode data using encoding .ascii." } },
        { "wide.txt", { { "chunkSize", 4 }, { "encoding", "utf16" } },
            { "a", "!'readFileInChunks' failed with: Can't encode data using encoding .utf16." } },
        { "missing.bin", { { "chunkSize", 3 } },
            { "!'readFileInChunks' failed because file at '" + fileUrlOf(documents() / "missing.bin") + "' does not exist." } },
        { "folder", { { "chunkSize", 3 } },
            { "!'readFileInChunks' failed with: The file \u201C" "folder\u201D couldn\u2019t be read: Is a directory." } },
    };
    call("getUri", Object { { "path", "" }, { "directory", "DOCUMENTS" } }); // the service holds its base directory open from here
    // Taken once before the whole table, so the comparison at the end covers the reads that failed
    // part-way as well as the one that succeeded.
    size_t before = openDescriptors();
    for (auto& c : cases) {
        auto rec = read(c.path, c.options);
        EXPECT_EQ(answersOf(rec), c.answers) << c.path << " " << json::serialize(Value(c.options));
        if (c.answers.back().starts_with("!")) {
            EXPECT_TRUE(rec->last().isRejection());
            EXPECT_EQ(rec->last().code(), c.path == std::string("missing.bin") ? "OS-PLUG-FILE-0008" : "OS-PLUG-FILE-0013");
        }
    }
    EXPECT_EQ(openDescriptors(), before); // every read closed its file
}

// Both calls are issued before runUntilIdle, so the two reads are pending together. Each record
// must hold its own file's chunks; the letters differ, so a chunk sent to the wrong call is
// visible. The 15 bytes of b.txt divide evenly by 5, and the end then follows directly, without an
// extra chunk.
TEST_F(ChunkedReadTest, ConcurrentReadsEachKeepTheirOwnOrder)
{
    writeBytes(documents() / "a.txt", "aaaaaaaaaa");
    writeBytes(documents() / "b.txt", "bbbbbbbbbbbbbbb");
    auto a = h->call("Filesystem", "readFileInChunks", Object { { "path", "a.txt" }, { "directory", "DOCUMENTS" }, { "chunkSize", 3 }, { "encoding", "utf8" } });
    auto b = h->call("Filesystem", "readFileInChunks", Object { { "path", "b.txt" }, { "directory", "DOCUMENTS" }, { "chunkSize", 5 }, { "encoding", "utf8" } });
    h->runUntilIdle();
    EXPECT_EQ(answersOf(a), (std::vector<std::string> { "aaa", "aaa", "aaa", "a", "" }));
    EXPECT_EQ(answersOf(b), (std::vector<std::string> { "bbbbb", "bbbbb", "bbbbb", "" }));
}

// Backpressure: while the page is paused, a read may have only three chunks undelivered. It must
// go on from there when the page resumes, and let go of its file when the page closes.
TEST_F(ChunkedReadTest, ChunksWaitForThePageToTakeThemAndAPageThatGoesAwayEndsTheRead)
{
    std::string bytes;
    for (int i = 0; i < 120; ++i)
        bytes += char('a' + i % 26);
    writeBytes(documents() / "paced.txt", bytes);
    Object options { { "chunkSize", 6 }, { "encoding", "utf8" } };
    struct Case {
        const char* name;
        bool pageGoesAway;
    } cases[] = { { "the page takes the chunks again", false }, { "the page goes away", true } };
    call("getUri", Object { { "path", "" }, { "directory", "DOCUMENTS" } }); // the service holds its base directory open from here
    for (auto& c : cases) {
        size_t before = openDescriptors();
        h->pausePage();
        auto rec = read("paced.txt", options);
        h->runUntilIdle();
        // Three chunks in flight, then the read waits with its file open.
        EXPECT_EQ(answersOf(rec), (std::vector<std::string> { bytes.substr(0, 6), bytes.substr(6, 6), bytes.substr(12, 6) }))
            << c.name;
        EXPECT_EQ(h->deliveriesWaiting(), 3u) << c.name;
        // Exactly one descriptor more than before: the waiting read still holds the file it will
        // go on reading.
        EXPECT_EQ(openDescriptors(), before + 1) << c.name;
        if (c.pageGoesAway) {
            h->closePage();
            h->runUntilIdle();
            EXPECT_EQ(rec->answers.size(), 3u) << c.name << ": nothing more is sent";
            // The call is left unfinished on purpose, as there is no page left to receive a final
            // answer; only the descriptor has to be released.
            EXPECT_FALSE(rec->finished()) << c.name;
        } else {
            h->resumePage();
            h->runUntilIdle();
            std::string joined;
            for (auto& a : rec->answers)
                joined += a.resultObject()->getString("data", "");
            EXPECT_EQ(joined, bytes) << c.name;
            // 120 bytes in chunks of 6 make 20 answers with data, and the empty final one is the
            // 21st.
            EXPECT_EQ(rec->answers.size(), 21u) << c.name;
            EXPECT_TRUE(rec->finished()) << c.name;
        }
        EXPECT_EQ(openDescriptors(), before) << c.name << ": the file is closed";
    }
}

TEST_F(ChunkedReadTest, ABase64ReadIsOfferedToThePageAndEndsAsThePageSays)
{
    // 100 bytes; the page's process is given its own descriptor, the
    // effective chunk size, the offset and what the length allows, and this
    // side sends only how the read ends.
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += char(i);
    writeBytes(documents() / "page.bin", bytes);
    using Kind = PageReadEnd::Kind;
    auto failed = "!'readFileInChunks' failed with: " + calvento::filesystem::describeFailure("read", "page.bin", EIO);
    // offered says whether the hook must be reached at all. In rows where it is false, ending is
    // not reported to anyone and serves only the finished check below, where anything but Gone
    // expects a finished call.
    struct Case {
        const char* name;
        Object options;
        bool offered;
        Kind ending;
        std::vector<std::string> answers;
    } cases[] = {
        { "all read", { { "chunkSize", 10 } }, true, Kind::Ended, { "" } },
        { "a read that failed", { { "chunkSize", 10 } }, true, Kind::Failed, { failed } },
        { "the document went away", { { "chunkSize", 10 } }, true, Kind::Gone, {} },
        { "refused: read here", { { "chunkSize", 40 }, { "offset", 10 }, { "length", 50 } }, true, Kind::Refused,
            { b64(bytes.substr(10, 42)), b64(bytes.substr(52, 8)), "" } },
        { "a text encoding is decoded here", { { "chunkSize", 60 }, { "encoding", "ascii" } }, false, Kind::Refused,
            { bytes.substr(0, 60), bytes.substr(60), "" } },
        { "a chunk size that reads nothing", { { "chunkSize", -3 } }, false, Kind::Refused, { "" } },
    };
    // What the first read opens for good (the service's queues) is not counted.
    read("page.bin", { { "chunkSize", 10 } });
    for (auto& c : cases) {
        size_t before = openDescriptors();
        auto [offered, offeredId, done] = takeTheOffer();
        auto rec = read("page.bin", c.options);
        ASSERT_EQ(bool(offered), c.offered) << c.name;
        if (offered) {
            EXPECT_EQ(offeredId, rec->id) << c.name;
            EXPECT_TRUE(rec->answers.empty()) << c.name << ": nothing before the page says how it ended";
            int64_t offset = c.options.getInt("offset", 0);
            int64_t length = c.options.getInt("length", -1);
            // The + 2 holds for the sizes offered in this table, 10 and 40, which both leave
            // remainder 1 when divided by three: 10 becomes 12 and 40 becomes 42. A new row with
            // another remainder would need another sum.
            EXPECT_EQ(offered->chunkSize, c.options.getInt("chunkSize", 0) + 2) << c.name;
            EXPECT_EQ(offered->offset, offset) << c.name;
            // A missing length means no limit, which is passed on as INT64_MAX.
            EXPECT_EQ(offered->allowed, length >= 1 ? length : INT64_MAX) << c.name;
            char got[4] {};
            EXPECT_EQ(pread(offered->file.get(), got, 4, offset), 4) << c.name << ": the page's copy reads the file";
            EXPECT_EQ(std::string(got, 4), bytes.substr(size_t(offset), 4)) << c.name;
            // The test plays the page, so it must close the descriptor it was given. Otherwise the
            // count at the end of the row would be one too high.
            offered->file.reset();
            // Only a failure carries an error number; EIO is the one from which the expected
            // message was built above.
            done({ c.ending, c.ending == Kind::Failed ? EIO : 0 });
            h->runUntilIdle();
        }
        EXPECT_EQ(answersOf(rec), c.answers) << c.name;
        EXPECT_EQ(rec->finished(), c.ending != Kind::Gone) << c.name;
        EXPECT_EQ(openDescriptors(), before) << c.name << ": every descriptor is closed";
        h->pageReads = nullptr;
    }
}

// Unlike a chunked read, a whole read that ended well or whose page went away gets no answer from
// this side. Failed gives one rejection, and Refused makes this side read the range and answer
// with the data.
TEST_F(ChunkedReadTest, ALargeWholeReadIsOfferedToThePageAndEndsAsThePageSays)
{
    // A Base64 readFile of more than 1 MiB is read where the page runs, as
    // one final answer; this side answers only when that road fails or
    // refuses, with what it answers on its own.
    std::string bytes;
    // 100 bytes more than 1 MiB, so that reading the whole file, or all but its first 50 bytes, is
    // still above the limit for an offer.
    for (size_t i = 0; i < (size_t(1) << 20) + 100; ++i)
        bytes += char(i * 7 + i / 251);
    writeBytes(documents() / "whole.bin", bytes);
    using Kind = PageReadEnd::Kind;
    auto failed = "!'readFile' failed with: " + calvento::filesystem::describeFailure("read", "whole.bin", EIO);
    struct Case {
        const char* name;
        Object options;
        bool offered;
        // The range the page should be offered, with the length already cut to what the file
        // holds: offset 50 with 2 MiB asked for leaves size - 50. Rows that are not offered keep
        // zeros here, which nothing checks.
        int64_t offset, count;
        Kind ending;
        std::vector<std::string> answers;
    } cases[] = {
        { "read there", {}, true, 0, int64_t(bytes.size()), Kind::Ended, {} },
        { "a read that failed there", {}, true, 0, int64_t(bytes.size()), Kind::Failed, { failed } },
        { "the document went away", {}, true, 0, int64_t(bytes.size()), Kind::Gone, {} },
        { "refused: read here", {}, true, 0, int64_t(bytes.size()), Kind::Refused, { b64(bytes) } },
        { "a part", { { "offset", 7 }, { "length", int64_t(1) << 20 | 1 } }, true, 7, (int64_t(1) << 20) + 1, Kind::Refused,
            { b64(bytes.substr(7, (size_t(1) << 20) + 1)) } },
        { "a part that runs past the end", { { "offset", 50 }, { "length", int64_t(1) << 21 } }, true, 50,
            int64_t(bytes.size()) - 50, Kind::Ended, {} },
        { "1 MiB is read here", { { "length", int64_t(1) << 20 } }, false, 0, 0, Kind::Refused,
            { b64(bytes.substr(0, size_t(1) << 20)) } },
        { "a text encoding is read here", { { "encoding", "ascii" } }, false, 0, 0, Kind::Refused,
            { "!'readFile' failed with: The file \u201Cwhole.bin\u201D couldn\u2019t be opened using text encoding Western (ASCII)." } },
    };
    // A one-byte read is far too small to be offered. It comes before the first descriptor count,
    // so what the service opens once and keeps is already open by then.
    call("readFile", Object { { "path", "whole.bin" }, { "directory", "DOCUMENTS" }, { "length", 1 } });
    for (auto& c : cases) {
        size_t before = openDescriptors();
        auto [offered, offeredId, done] = takeTheOffer();
        Object options { { "path", "whole.bin" }, { "directory", "DOCUMENTS" } };
        for (auto& [k, v] : c.options)
            options.set(k, v);
        auto rec = call("readFile", options);
        ASSERT_EQ(bool(offered), c.offered) << c.name;
        if (offered) {
            EXPECT_EQ(offeredId, rec->id) << c.name;
            EXPECT_TRUE(rec->answers.empty()) << c.name << ": nothing before the page says how it ended";
            EXPECT_TRUE(offered->whole) << c.name;
            EXPECT_EQ(offered->offset, c.offset) << c.name;
            EXPECT_EQ(offered->allowed, c.count) << c.name;
            // A whole read is a single piece, so its chunk size equals the number of bytes
            // allowed.
            EXPECT_EQ(offered->chunkSize, c.count) << c.name;
            char got[4] {};
            EXPECT_EQ(pread(offered->file.get(), got, 4, c.offset), 4) << c.name << ": the page's copy reads the file";
            EXPECT_EQ(std::string(got, 4), bytes.substr(size_t(c.offset), 4)) << c.name;
            offered->file.reset();
            done({ c.ending, c.ending == Kind::Failed ? EIO : 0 });
            h->runUntilIdle();
        }
        EXPECT_EQ(answersOf(rec), c.answers) << c.name;
        EXPECT_EQ(openDescriptors(), before) << c.name << ": every descriptor is closed";
        h->pageReads = nullptr;
    }
    // After all the rows, no message may have arrived that belongs to no recorded call.
    EXPECT_TRUE(h->strayMessages().empty());
}
