// Filesystem service throughput against a baseline measured in the same run.
//
//   readFile 64 MB, bytes (Base64)   vs read(2) into a page-aligned buffer + a plain table-driven Base64
//   readFile 64 MB, "utf8"           vs read(2) + a plain UTF-8 check
//   writeFile 64 MB, bytes / "utf8"  vs a plain Base64 decode (or UTF-8 check) + write(2)
//   readFileInChunks 1 GB, 1 MB      vs read(2) + plain Base64 per megabyte; resident memory sampled per chunk
//   and `cat FILE > /dev/null` for each file.
//
// "service" is the operation alone (what the service does between the call
// and its answer); "bridge" is the whole round through the native half of the
// bridge: the call message parsed, the service's queue, the answer serialised
// and handed to the web host on the main queue. Ratios are printed at the end.
//
// CALVENTO_BENCH_DIR picks the folder for the test files (default /tmp).
// Fresh large allocations dominate on glibc's defaults (every answer's pages
// are faulted in anew); GLIBC_TUNABLES=glibc.malloc.mmap_threshold=268435456:
// glibc.malloc.trim_threshold=536870912 shows the run with memory reused.

#include "bridge/Bridge.h"
#include "base/Base64.h"
#include "base/Json.h"
#include "platform/Clock.h"
#include "platform/Container.h"
#include "platform/net/MemoryCookieStore.h"
#include "ports/testing/ManualQueue.h"
#include "services/filesystem/FilesystemService.h"
#include "services/filesystem/FileOperations.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <algorithm>
#include <array>
#include <map>
#include <vector>
#include <memory>
#include <string>
#include <unistd.h>

using namespace calvento;
namespace fs = std::filesystem;

namespace {

// The sizes are tied together. kReadSize is a multiple of 8, which the filler loop in Files needs,
// and kChunkedSize is exactly 16 times kReadSize, so the big file is made of 16 whole copies.
constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kReadSize = 64 * kMiB;
constexpr size_t kChunkedSize = 1024 * kMiB;
constexpr size_t kChunk = kMiB;

// The keys are the strings the benchmarks pass to record, and printRatios looks up the same
// strings. A key changed on one side only makes its ratio line vanish without an error.
std::map<std::string, double> g_best; // seconds, best of the iterations

// Keeps the minimum, so a first iteration slowed by cold caches or page faults does not count once
// a faster one follows.
void record(const std::string& name, double seconds)
{
    auto it = g_best.find(name);
    if (it == g_best.end() || seconds < it->second)
        g_best[name] = seconds;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The second field of statm is the resident size in pages, hence the product with the page size:
// 25600 pages of 4096 bytes are 100 MiB. If the file cannot be opened or parsed the result is 0.
size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// ---- baseline pieces, deliberately plain ----

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The caller must provide four characters for every started group of three bytes; no terminating
// zero is written and the length is returned. "Man" is 0x4D616E, which splits into 19, 22, 5 and
// 46 and gives "TWFu".
size_t plainBase64(const uint8_t* in, size_t n, char* out)
{
    size_t i = 0, o = 0;
    // Written as i + 3 <= n because n - 3 would wrap around for inputs shorter than three bytes.
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        out[o++] = kAlphabet[v >> 18 & 63];
        out[o++] = kAlphabet[v >> 12 & 63];
        out[o++] = kAlphabet[v >> 6 & 63];
        out[o++] = kAlphabet[v & 63];
    }
    // One leftover byte fills the first character and two bits of the second, the rest being zero:
    // "M" becomes "TQ==". Two leftover bytes take three characters: "Ma" becomes "TWE=".
    if (n - i == 1) {
        uint32_t v = uint32_t(in[i]) << 16;
        out[o++] = kAlphabet[v >> 18 & 63];
        out[o++] = kAlphabet[v >> 12 & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (n - i == 2) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
        out[o++] = kAlphabet[v >> 18 & 63];
        out[o++] = kAlphabet[v >> 12 & 63];
        out[o++] = kAlphabet[v >> 6 & 63];
        out[o++] = '=';
    }
    return o;
}

// Collects six bits per character and emits a byte whenever eight are there. For "TWE=", T and W
// make 12 bits, so 0x4D goes out and 4 stay; E makes 10, so 0x61 goes out and 2 zero bits stay;
// "=" ends the loop.
size_t plainBase64Decode(const char* in, size_t n, uint8_t* out)
{
    // Built once, on the first call. Every byte outside the alphabet maps to -1, which the loop
    // takes as the end of the data.
    static const auto table = [] {
        std::array<int8_t, 256> t {};
        t.fill(-1);
        for (int k = 0; k < 64; ++k)
            t[uint8_t(kAlphabet[k])] = int8_t(k);
        return t;
    }();
    size_t o = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
        int v = table[uint8_t(in[i])];
        if (v < 0)
            break; // padding
        // Old bits run off the top of acc, which is harmless for an unsigned value: the cast on
        // output keeps just the eight bits above the ones still waiting.
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = uint8_t(acc >> bits);
        }
    }
    return o;
}

// Looks at the shape of each sequence: a lead byte that gives the length, then that many
// continuation bytes less one. An empty input passes.
bool plainUtf8(const uint8_t* p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        uint8_t c = p[i];
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A
        // continuation byte in lead position, such as 0xA9, matches no case and gives 0, which is
        // rejected below.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The second test catches a sequence cut off by the end of the input and keeps the inner
        // loop from reading past it.
        if (!len || i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

// Owns page-aligned memory. The size is rounded up to whole pages because aligned_alloc wants a
// multiple of the alignment: 5000 bytes become 8192. The memory is not touched here, so the first
// use of each page pays for its fault inside whatever is being timed.
struct AlignedBuffer {
    uint8_t* data;
    explicit AlignedBuffer(size_t n) : data(static_cast<uint8_t*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))) { }
    ~AlignedBuffer() { std::free(data); }
};

// Loops because read(2) may return less than asked. It stops at capacity, at the end of the file
// or on an error, and the caller learns only how many bytes arrived.
size_t readWhole(const std::string& path, uint8_t* into, size_t capacity)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    size_t have = 0;
    while (have < capacity) {
        ssize_t n = ::read(fd, into + have, capacity - have);
        if (n <= 0)
            break;
        have += size_t(n);
    }
    ::close(fd);
    return have;
}

// ---- the files ----

struct Files {
    fs::path top;
    std::shared_ptr<platform::Container> container;
    std::string bytesFile, textFile, bigFile;
    std::string bytesBase64, text; // the payloads for writeFile

    // Makes all the large files and both payloads at once, so whoever calls files() first pays for
    // it. The files lie in the container's documents folder, where the bridge benchmarks find them
    // by bare name and "DOCUMENTS".
    Files()
    {
        const char* dir = std::getenv("CALVENTO_BENCH_DIR");
        // An empty variable counts as unset. mkdtemp replaces the X characters in place, which is
        // why it gets the string's own buffer and the result is read back from pattern.
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/calvento-bench-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        top = pattern;
        container = std::make_shared<platform::Container>(top / "container");
        auto docs = container->directory(platform::ContainerDirectory::Documents);
        bytesFile = (docs / "bytes.bin").string();
        textFile = (docs / "text.txt").string();
        bigFile = (docs / "big.bin").string();

        std::string bytes(kReadSize, '\0');
        // A xorshift generator with a fixed start, so every run works on the same bytes. The start
        // must not be zero, since the generator would then yield nothing but zeros.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < bytes.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(bytes.data() + i, &x, 8);
        }
        write(bytesFile, bytes);
        // 67108864 bytes are 22369621 whole groups and one byte over, so this text has 89478488
        // characters and ends in "==".
        bytesBase64 = base64::encode(bytes);

        // The line mixes ASCII with characters of two, three and four bytes, so the UTF-8 checks
        // meet every sequence length. Only whole lines are appended, so the text never ends inside
        // a character, though it stays slightly below kReadSize.
        static constexpr std::string_view kLine = "Calvento keeps caf\xC3\xA9 notes \xE2\x80\x94 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9s, \xF0\x9F\x93\x81 files and plain ASCII text.\n";
        text.reserve(kReadSize);
        while (text.size() + kLine.size() <= kReadSize)
            text += kLine;
        write(textFile, text);

        int fd = ::open(bigFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (size_t written = 0; written < kChunkedSize; written += bytes.size())
            if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                std::abort();
        ::close(fd);
    }
    ~Files()
    {
        // With an error code, a folder that cannot be removed is passed over instead of throwing
        // out of the destructor.
        std::error_code ec;
        fs::remove_all(top, ec);
    }
    // Expects one write(2) to take everything and aborts otherwise, since a shorter file would
    // falsify the figures. Being static, it also serves SmallFile without the large files being
    // made.
    static void write(const std::string& path, const std::string& data)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, data.data(), data.size()) != ssize_t(data.size()))
            std::abort();
        ::close(fd);
    }
};

// Made on first use, so a run filtered down to the small reads never writes the large files.
// Benchmarks call this before their timed loop to keep the creation out of the figures.
Files& files()
{
    static Files f;
    return f;
}

// ---- the bridge, with a web host that only looks at what it is sent ----

class CountingHost final : public WebHost {
public:
    void sendToWeb(std::string message, Delivery delivery) override
    {
        delivery.tell(Receipt::Taken);
        ++messages;
        bytes += message.size();
        // Plain text searches replace a JSON parse. Quotes inside JSON strings are escaped, so
        // file contents cannot match either pattern. The searches run within the bridge's measured
        // time. Each message overwrites both flags, so after a call they describe the last one.
        final = message.find("\"keep\":false") != std::string::npos;
        rejected = message.find("\"error\"") != std::string::npos;
        if (rejected)
            lastError = message.substr(0, 400);
        // Sampled while this function still holds the message, so the chunk being delivered can
        // show up in the peak.
        if (sampleMemory)
            peakResident = std::max(peakResident, residentBytes());
    }
    size_t messages { 0 }, bytes { 0 }, peakResident { 0 };
    bool final { false }, rejected { false }, sampleMemory { false };
    std::string lastError;
};

// Runs the native half of the bridge with hand-driven queues: work is posted, and
// pump->runUntilIdle() carries it out. The pump is declared first because the initialisers of
// mainQueue and queues use it.
struct BridgeRig {
    std::shared_ptr<testing::Pump> pump = std::make_shared<testing::Pump>();
    std::shared_ptr<testing::ManualQueue> mainQueue = pump->makeQueue("main");
    testing::ManualQueueFactory queues { pump };
    CountingHost host;
    std::shared_ptr<Bridge> bridge;
    uint64_t nextId { 1 };

    BridgeRig()
    {
        bridge = Bridge::create(Bridge::Dependencies { mainQueue, &queues, std::make_shared<Log>(), {} });
        bridge->setHost(&host);
        // Through files(), building a rig also creates the large files, before the benchmark
        // starts its clock.
        auto container = files().container;
        auto clock = std::make_shared<platform::SystemClock>();
        filesystem::FilesystemDependencies deps { mainQueue, queues, container, clock,
            std::make_shared<platform::UrlSession>(
                platform::UrlSession::Options { container->pathOf(platform::ContainerDirectory::Temporary) }),
            std::make_shared<platform::MemoryCookieStore>(clock) };
        bridge->registerService("Filesystem", [deps](Bridge&) { return makeFilesystemService(deps); });
        // Loading is posted to the main queue after the service is registered, and the pump then
        // runs it, so the service is ready for call() when the constructor returns.
        mainQueue->post([b = bridge] { b->loadServices(); });
        pump->runUntilIdle();
    }
    ~BridgeRig()
    {
        // The first drain finishes work still queued, the second whatever destroying the services
        // posted. The host is detached only after both, so a late answer still has a receiver.
        pump->runUntilIdle();
        bridge->destroyServices();
        pump->runUntilIdle();
        bridge->setHost(nullptr);
    }

    // The call as the web half sends it, run until its final answer.
    void call(std::string_view method, const Object& options)
    {
        // Ids count up from b1, so no two calls of a rig share one. Serialising the options
        // happens here, inside the callers' timing; for writeFile that includes the whole payload.
        std::string text = "{\"type\":\"call\",\"id\":\"b" + std::to_string(nextId++) + "\",\"service\":\"Filesystem\",\"method\":\""
            + std::string(method) + "\",\"options\":" + json::serialize(Value(options)) + "}";
        // Cleared first, or the final answer of the previous call would hide that this one got
        // none.
        host.final = false;
        mainQueue->post([b = bridge, text = std::move(text)] { b->receive(text); });
        pump->runUntilIdle();
        // Once the pump is idle nothing more can come from the queues, so a missing final answer
        // means failure. Aborting keeps a failed call from being recorded as a fast one.
        if (!host.final || host.rejected) {
            std::fprintf(stderr, "%.*s did not finish: %s\n", int(method.size()), method.data(), host.lastError.c_str());
            std::abort();
        }
    }
};

// ---- readFile ----

void BM_ReadFileBytesBaseline(benchmark::State& state)
{
    auto& f = files();
    // The buffers outlive the iterations, so later rounds reuse pages already faulted in. The 8
    // extra bytes cover the last padded group: 22369621 * 4 + 8 is 89478492, and 89478488 are
    // needed.
    AlignedBuffer in(kReadSize), out(kReadSize / 3 * 4 + 8);
    for (auto _ : state) {
        double t = now();
        size_t n = readWhole(f.bytesFile, in.data, kReadSize);
        benchmark::DoNotOptimize(plainBase64(in.data, n, reinterpret_cast<char*>(out.data)));
        record("readFile bytes: baseline", now() - t);
    }
}

// The same with buffers allocated for each read, as the service must (its
// answer is new memory every time): fresh pages cost the kernel's faults.
void BM_ReadFileBytesBaselineFresh(benchmark::State& state)
{
    auto& f = files();
    for (auto _ : state) {
        double t = now();
        AlignedBuffer in(kReadSize), out(kReadSize / 3 * 4 + 8);
        size_t n = readWhole(f.bytesFile, in.data, kReadSize);
        benchmark::DoNotOptimize(plainBase64(in.data, n, reinterpret_cast<char*>(out.data)));
        // Recorded before the buffers go out of scope, so allocating and faulting are timed but
        // freeing is not.
        record("readFile bytes: baseline, fresh buffers", now() - t);
    }
}

void BM_ReadFileBytesService(benchmark::State& state)
{
    auto location = platform::Url::fileUrl(files().bytesFile);
    for (auto _ : state) {
        double t = now();
        auto result = filesystem::readFile(location, std::nullopt, 0, -1);
        benchmark::DoNotOptimize(result.ok());
        record("readFile bytes: service", now() - t);
    }
}

void BM_ReadFileBytesBridge(benchmark::State& state)
{
    BridgeRig rig;
    for (auto _ : state) {
        double t = now();
        // The name must match the one Files gives bytesFile, so that the bridge and the baseline
        // read the same file.
        rig.call("readFile", Object { { "path", "bytes.bin" }, { "directory", "DOCUMENTS" } });
        record("readFile bytes: bridge", now() - t);
    }
}

void BM_ReadFileTextBaseline(benchmark::State& state)
{
    auto& f = files();
    AlignedBuffer in(kReadSize);
    for (auto _ : state) {
        double t = now();
        size_t n = readWhole(f.textFile, in.data, kReadSize);
        // Acting on the result also keeps the compiler from dropping the check as unused work.
        if (!plainUtf8(in.data, n))
            std::abort();
        record("readFile utf8: baseline", now() - t);
    }
}

void BM_ReadFileTextService(benchmark::State& state)
{
    auto location = platform::Url::fileUrl(files().textFile);
    for (auto _ : state) {
        double t = now();
        auto result = filesystem::readFile(location, filesystem::TextEncoding::Utf8, 0, -1);
        if (!result.ok())
            std::abort();
        record("readFile utf8: service", now() - t);
    }
}

void BM_ReadFileTextBridge(benchmark::State& state)
{
    BridgeRig rig;
    for (auto _ : state) {
        double t = now();
        rig.call("readFile", Object { { "path", "text.txt" }, { "directory", "DOCUMENTS" }, { "encoding", "utf8" } });
        record("readFile utf8: bridge", now() - t);
    }
}

// ---- writeFile ----

void BM_WriteFileBytesBaseline(benchmark::State& state)
{
    auto& f = files();
    // The payload decodes to exactly kReadSize bytes: 22369621 groups of three and one more.
    AlignedBuffer out(kReadSize + 8);
    // Each variant writes a file of its own in the same folder, so all use the same file system
    // and none truncates another's output. The baseline does not call fsync, so it times the write
    // into the page cache, not the disk.
    std::string target = (fs::path(f.bytesFile).parent_path() / "baseline-out.bin").string();
    for (auto _ : state) {
        double t = now();
        size_t n = plainBase64Decode(f.bytesBase64.data(), f.bytesBase64.size(), out.data);
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, out.data, n) != ssize_t(n))
            std::abort();
        ::close(fd);
        record("writeFile bytes: baseline", now() - t);
    }
}

void BM_WriteFileBytesService(benchmark::State& state)
{
    auto& f = files();
    auto location = platform::Url::fileUrl((fs::path(f.bytesFile).parent_path() / "service-out.bin").string());
    for (auto _ : state) {
        double t = now();
        filesystem::Payload payload;
        // The decoder overwrites its input, so every round needs a new copy of the Base64 text.
        // That copy is part of the service's time.
        std::string bytes = f.bytesBase64;
        if (!base64::decodeBase64OrDataUrlInPlace(bytes))
            std::abort();
        payload.bytes = TextBuffer(std::move(bytes));
        auto result = filesystem::writeFile(location, payload, false);
        if (!result.ok())
            std::abort();
        record("writeFile bytes: service", now() - t);
    }
}

void BM_WriteFileBytesBridge(benchmark::State& state)
{
    BridgeRig rig;
    Object options { { "path", "bridge-out.bin" }, { "directory", "DOCUMENTS" }, { "data", files().bytesBase64 } };
    for (auto _ : state) {
        double t = now();
        rig.call("writeFile", options);
        record("writeFile bytes: bridge", now() - t);
    }
}

void BM_WriteFileTextBaseline(benchmark::State& state)
{
    auto& f = files();
    std::string target = (fs::path(f.textFile).parent_path() / "baseline-out.txt").string();
    for (auto _ : state) {
        double t = now();
        if (!plainUtf8(reinterpret_cast<const uint8_t*>(f.text.data()), f.text.size()))
            std::abort();
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, f.text.data(), f.text.size()) != ssize_t(f.text.size()))
            std::abort();
        ::close(fd);
        record("writeFile utf8: baseline", now() - t);
    }
}

void BM_WriteFileTextService(benchmark::State& state)
{
    auto& f = files();
    auto location = platform::Url::fileUrl((fs::path(f.textFile).parent_path() / "service-out.txt").string());
    // Built once outside the loop and passed again in each round, so unlike the bytes case no copy
    // made here is timed.
    filesystem::Payload payload;
    payload.encoding = filesystem::TextEncoding::Utf8;
    payload.text = f.text;
    for (auto _ : state) {
        double t = now();
        auto result = filesystem::writeFile(location, payload, false);
        if (!result.ok())
            std::abort();
        record("writeFile utf8: service", now() - t);
    }
}

void BM_WriteFileTextBridge(benchmark::State& state)
{
    BridgeRig rig;
    Object options { { "path", "bridge-out.txt" }, { "directory", "DOCUMENTS" }, { "data", files().text }, { "encoding", "utf8" } };
    for (auto _ : state) {
        double t = now();
        rig.call("writeFile", options);
        record("writeFile utf8: bridge", now() - t);
    }
}

// ---- a small readFile: the resolution and the read of 1 KB ----

// A container of its own with one 1 KB file, so that the small reads can be
// run (and traced) without the large files.
struct SmallFile {
    fs::path top;
    std::shared_ptr<platform::Container> container;
    std::string path;

    SmallFile()
    {
        const char* dir = std::getenv("CALVENTO_BENCH_DIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/calvento-bench-small-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        top = pattern;
        container = std::make_shared<platform::Container>(top / "container");
        path = (container->directory(platform::ContainerDirectory::Documents) / "small.bin").string();
        // smallReadBaseline demands exactly 1024 bytes; change the two together.
        Files::write(path, std::string(1024, 'k'));
    }
    ~SmallFile()
    {
        std::error_code ec;
        fs::remove_all(top, ec);
    }
};

SmallFile& smallFile()
{
    static SmallFile f;
    return f;
}

// What the service does for { path: "small.bin", directory: "DOCUMENTS" }
// between the call and its answer (the road of a plain path).
void smallReadService(const filesystem::Locator& locator)
{
    // Both an empty return and a failed result abort, so a timed batch contains only reads that
    // succeeded.
    auto result = filesystem::readPlainFile(locator, "small.bin", filesystem::SearchPath { platform::ContainerDirectory::Documents },
        std::nullopt, 0, -1);
    if (!result || !result->ok())
        std::abort();
    benchmark::DoNotOptimize(result->value());
}

void smallReadBaseline(const std::string& path)
{
    // Larger than the file, so a single read(2) fetches it whole, without a second one to see the
    // end.
    char buffer[4096];
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n != 1024)
        std::abort();
    benchmark::DoNotOptimize(buffer);
}

std::vector<double> g_smallRatios, g_smallService, g_smallBaseline; // per round

// Each round times a batch of each, back to back, and keeps their ratio.
void BM_SmallRead(benchmark::State& state)
{
    // A single small read is too short to time well; over 2000 the cost of the clock calls
    // disappears.
    constexpr int kBatch = 2000;
    auto& f = smallFile();
    filesystem::Locator locator(f.container);
    smallReadService(locator); // the base directories exist before the timing
    for (auto _ : state) {
        // Baseline and service run right after each other, so a change in the machine's speed
        // between rounds affects both sides of a ratio alike. Batches of 6 ms and 9 ms give 3 us
        // and 4.5 us per read and a ratio of 1.5.
        double t0 = now();
        for (int i = 0; i < kBatch; ++i)
            smallReadBaseline(f.path);
        double t1 = now();
        for (int i = 0; i < kBatch; ++i)
            smallReadService(locator);
        double t2 = now();
        g_smallBaseline.push_back((t1 - t0) / kBatch);
        g_smallService.push_back((t2 - t1) / kBatch);
        g_smallRatios.push_back((t2 - t1) / (t1 - t0));
    }
}

// Only the service's reads, state.range(0) of them: `strace -f -c` of two
// counts gives the system calls of one read by difference.
void BM_SmallReadServiceOnly(benchmark::State& state)
{
    filesystem::Locator locator(smallFile().container);
    for (auto _ : state)
        for (int64_t i = 0; i < state.range(0); ++i)
            smallReadService(locator);
}

// ---- readFileInChunks ----

void BM_ChunkedBaseline(benchmark::State& state)
{
    auto& f = files();
    // Each chunk is encoded on its own. 1048576 bytes leave one over after 349525 groups, so a
    // full chunk gives 1398104 characters, padding included, and the buffer has 4 to spare.
    AlignedBuffer in(kChunk), out(kChunk / 3 * 4 + 8);
    for (auto _ : state) {
        double t = now();
        int fd = ::open(f.bigFile.c_str(), O_RDONLY);
        for (;;) {
            ssize_t n = ::read(fd, in.data, kChunk);
            if (n <= 0)
                break;
            benchmark::DoNotOptimize(plainBase64(in.data, size_t(n), reinterpret_cast<char*>(out.data)));
        }
        ::close(fd);
        record("readFileInChunks: baseline", now() - t);
    }
}

// In bytes, the largest growth over all iterations of BM_ChunkedBridge.
size_t g_chunkedGrowth = 0;

void BM_ChunkedBridge(benchmark::State& state)
{
    BridgeRig rig;
    for (auto _ : state) {
        size_t before = residentBytes();
        // Starting the peak at the current size means it can never be below before, so the
        // unsigned subtraction further down cannot wrap.
        rig.host.peakResident = before;
        rig.host.sampleMemory = true;
        size_t messages = rig.host.messages;
        double t = now();
        rig.call("readFileInChunks", Object { { "path", "big.bin" }, { "directory", "DOCUMENTS" }, { "chunkSize", int64_t(kChunk) } });
        record("readFileInChunks: bridge", now() - t);
        rig.host.sampleMemory = false;
        g_chunkedGrowth = std::max(g_chunkedGrowth, rig.host.peakResident - before);
        // The host counts over its whole life, hence the difference. Each iteration overwrites the
        // counter, so the last one is reported.
        state.counters["answers"] = double(rig.host.messages - messages);
    }
}

// The time includes starting the shell and cat, which weighs more on the 64 MB file than on the 1
// GB one.
void catFile(const std::string& path, const std::string& name)
{
    double t = now();
    if (std::system(("cat '" + path + "' > /dev/null").c_str()) != 0)
        std::abort();
    record(name, now() - t);
}

void BM_Cat(benchmark::State& state)
{
    // Creates the files before the loop; otherwise the first iteration would include writing them.
    files();
    for (auto _ : state) {
        catFile(files().bytesFile, "cat 64 MB");
        catFile(files().bigFile, "cat 1 GB");
    }
}

void printRatios()
{
    // Prints only when both sides were measured, so a filtered run shows just the ratios it can.
    // The count comes first because indexing the map would insert a zero. Times of 0.045 s and
    // 0.030 s print as 1.50x (45.0 ms vs 30.0 ms).
    auto ratio = [](const char* what, const std::string& a, const std::string& b) {
        if (g_best.count(a) && g_best.count(b))
            std::printf("  %-52s %6.2fx  (%.1f ms vs %.1f ms)\n", what, g_best[a] / g_best[b], g_best[a] * 1e3, g_best[b] * 1e3);
    };
    std::printf("\nRatios (best of the iterations; goal for the service's own work: at most 1.50x the baseline)\n");
    ratio("readFile bytes: service / baseline with fresh buffers", "readFile bytes: service", "readFile bytes: baseline, fresh buffers");
    // The keys are put together from these prefixes, so the names given to record must keep the
    // form "<operation>: <variant>".
    for (std::string op : { "readFile bytes", "readFile utf8", "writeFile bytes", "writeFile utf8" }) {
        ratio((op + ": service / baseline").c_str(), op + ": service", op + ": baseline");
        ratio((op + ": bridge / baseline").c_str(), op + ": bridge", op + ": baseline");
    }
    ratio("readFileInChunks 1 GB: bridge / baseline", "readFileInChunks: bridge", "readFileInChunks: baseline");
    ratio("readFile bytes: baseline / cat 64 MB", "readFile bytes: baseline", "cat 64 MB");
    ratio("readFileInChunks: baseline / cat 1 GB", "readFileInChunks: baseline", "cat 1 GB");
    // Growth of 3 MiB prints as 3.00. The line also appears, with 0.00, when the chunked benchmark
    // did not run.
    std::printf("  %-52s %6.2f chunk sizes (goal: at most 4)\n", "readFileInChunks: resident memory growth",
        double(g_chunkedGrowth) / double(kChunk));
    // Guards spread, which takes the first and last element and so needs at least one round.
    if (!g_smallRatios.empty()) {
        // Takes a copy, so sorting leaves the per-round vectors in order. The median of 15 rounds
        // is element 7. The three vectors are sorted separately, so the median ratio need not
        // equal the quotient of the median times.
        auto spread = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return std::array<double, 3> { v.front(), v[v.size() / 2], v.back() };
        };
        auto r = spread(g_smallRatios), a = spread(g_smallService), b = spread(g_smallBaseline);
        std::printf("  %-52s %6.2fx  min %.2f median %.2f max %.2f over %zu rounds (goal: at most 2x)\n",
            "readFile 1 KB: service / open + read + close", r[1], r[0], r[1], r[2], g_smallRatios.size());
        std::printf("  %-52s service %.1f/%.1f/%.1f us, baseline %.1f/%.1f/%.1f us (min/median/max)\n", "", a[0] * 1e6,
            a[1] * 1e6, a[2] * 1e6, b[0] * 1e6, b[1] * 1e6, b[2] * 1e6);
    }
}

} // namespace

// The iteration counts are fixed because each round is long and record keeps the best itself. Real
// time is needed here above all: cat works in a child process, whose CPU time would not show in
// this one's.
BENCHMARK(BM_Cat)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileBytesBaseline)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileBytesBaselineFresh)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileBytesService)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileBytesBridge)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileTextBaseline)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileTextService)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFileTextBridge)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFileBytesBaseline)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFileBytesService)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFileBytesBridge)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFileTextBaseline)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFileTextService)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFileTextBridge)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChunkedBaseline)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChunkedBridge)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmallRead)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration each, so the argument is the exact number of reads. Run each count in a process of
// its own: set-up calls cancel out in the difference, and 5000 more system calls for the 1000
// extra reads would mean 5 per read.
BENCHMARK(BM_SmallReadServiceOnly)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Every benchmark makes the files it needs before its first timing.
    benchmark::RunSpecifiedBenchmarks();
    // Must follow the run, since it reads the globals the benchmarks fill.
    printRatios();
    benchmark::Shutdown();
    return 0;
}
