// Throughput and memory of "downloadFile" against `curl -o` on the same file
// from the same loopback server, in the same run. The file (1 GiB by
// default) is generated in /tmp and removed at the end. Prints MB/s, the
// ratio to curl, and the resident memory before and after.

#include "ports/testing/BridgeHarness.h"
#include "services/filesystem/FilesystemService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Times a download through the Filesystem service against a curl process fetching the same
// generated file, round after round, alternating the two so that both meet similar machine
// conditions. A server thread in this process sends the file over loopback to whichever client
// connects, while the main thread runs curl or drives the bridge harness. Each result is deleted
// before the next round, and the timings are kept in two lists that are reduced to best and median
// at the end. The scratch folder holds the source file, curl's output and the service's container,
// so removing it clears up everything.
extern char** environ;

using namespace calvento;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Move-only owner of a descriptor; -1 stands for none and is not closed.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) { }
    // The source is left with -1, so its destructor does not close the descriptor that moved here.
    Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) { }
    Fd& operator=(Fd&& o) noexcept
    {
        // Swapping hands the old descriptor to the temporary on the right, which closes it when it
        // dies.
        std::swap(m_fd, o.m_fd);
        return *this;
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Serves one file to every GET, with sendfile, so that the server is never
// the slower side. Stops when destroyed or after its lifetime.
class FileServer {
public:
    FileServer(fs::path file, std::chrono::seconds lifetime) : m_file(std::move(file)), m_deadline(SteadyClock::now() + lifetime)
    {
        m_listen = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int one = 1;
        ::setsockopt(m_listen.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, so the kernel picks a free one and parallel runs do not collide.
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen.get(), 16) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        // Only after bind is the chosen port known; url() depends on reading it back here.
        socklen_t len = sizeof addr;
        ::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Started last, because run() uses the listening socket and the deadline straight away.
        m_thread = std::thread([this] { run(); });
    }
    ~FileServer()
    {
        // The flag has to be set before the join, or the join would wait for the deadline. An idle
        // server sees it within one poll timeout, 100 ms.
        m_stop = true;
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/big.bin"; }

private:
    void run()
    {
        while (!m_stop && SteadyClock::now() < m_deadline) {
            pollfd p { m_listen.get(), POLLIN, 0 };
            // The timeout brings the loop back to its stop and deadline checks when nobody
            // connects.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            Fd client(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.get() < 0)
                continue;
            // One connection at a time; others wait in the listen backlog. The client socket
            // closes at the end of the turn, as the "Connection: close" header announces.
            serve(client.get());
        }
    }
    void serve(int client)
    {
        std::string request;
        char buf[4096];
        // The header may arrive in several pieces, so they are gathered until the blank line. What
        // was asked for is not looked at.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            request.append(buf, size_t(n));
        }
        Fd file(::open(m_file.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        ::fstat(file.get(), &st);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
        if (::send(client, head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size()))
            return;
        // sendfile advances the offset itself and may send less than asked, so the loop goes on
        // from there.
        off_t offset = 0;
        while (offset < st.st_size && !m_stop)
            if (::sendfile(client, file.get(), &offset, size_t(st.st_size - offset)) <= 0)
                return;
    }

    fs::path m_file;
    SteadyClock::time_point m_deadline;
    Fd m_listen;
    int m_port { 0 };
    // Written by the destroying thread and read by the server thread, hence atomic.
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// The field name includes its colon. For "VmRSS:   20480 kB", stol skips the blanks and stops at
// the unit, giving 20480; -1 means there is no such line.
long residentKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

double secondsOf(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// The time covers starting the process and its exit, not just the transfer.
double runCurl(const std::string& url, const fs::path& out)
{
    std::string o = out.string();
    // With -f an HTTP error becomes a failing exit status, which the check below turns into an
    // exception.
    const char* argv[] = { "curl", "-s", "-f", "-o", o.c_str(), url.c_str(), nullptr };
    auto start = SteadyClock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        throw std::runtime_error("cannot run curl");
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto elapsed = secondsOf(SteadyClock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("curl failed");
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    fs::path dir = fs::temp_directory_path() / ("calvento-bench-download-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Declared before the server and the harness, so it is destroyed after them and the folder
    // goes last. The early returns below are covered too.
    struct Cleanup {
        fs::path dir;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup { dir };

    // A file that does not compress to nothing, written once.
    fs::path big = dir / "big.bin";
    {
        std::vector<char> block(1 << 20);
        // The xorshift state must not be zero, or it would stay zero and fill the block with
        // zeros.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& c : block) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = char(x);
        }
        Fd out(::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        // The same 1 MiB block is repeated, so the generator's cost does not grow with the file.
        for (int64_t i = 0; i < megabytes; ++i)
            if (::write(out.get(), block.data(), block.size()) != ssize_t(block.size()))
                throw std::runtime_error("cannot write the test file");
    }
    double bytes = double(megabytes) * (1 << 20);
    FileServer server(big, std::chrono::seconds(600));

    testing::BridgeHarness h;
    auto container = std::make_shared<platform::Container>(dir / "container");
    h.urlSession = std::make_shared<platform::UrlSession>(
        platform::UrlSession::Options { container->pathOf(platform::ContainerDirectory::Temporary) });
    auto deps = h.filesystemDependencies(container);
    h.addService("Filesystem", [deps](Bridge&) { return makeFilesystemService(deps); });
    h.start();
    h.listen("Filesystem", "progress");

    // Taken once the service is up, so the growth covers the rounds and not the setup.
    long rssBefore = residentKilobytes("VmRSS:");
    std::vector<double> curlTimes, serviceTimes;
    for (int round = 0; round < rounds; ++round) {
        curlTimes.push_back(runCurl(server.url(), dir / "curl.out"));
        fs::remove(dir / "curl.out");

        auto start = SteadyClock::now();
        auto rec = h.call("Filesystem", "downloadFile",
            Object { { "url", server.url() }, { "path", "big.bin" }, { "progress", true } });
        // Waits at most five minutes for the final answer; running out of time and a rejection
        // both end the benchmark.
        if (!h.runUntil([&] { return rec->finished(); }, std::chrono::minutes(5)) || rec->last().isRejection()) {
            std::fprintf(stderr, "download failed: %s\n", rec->last().message().c_str());
            return 1;
        }
        serviceTimes.push_back(secondsOf(SteadyClock::now() - start));
        auto stored = container->pathOf(platform::ContainerDirectory::Documents) / "big.bin";
        // A complete file is required before the round counts; the double holds sizes up to 2^53
        // exactly.
        if (fs::file_size(stored) != uint64_t(bytes)) {
            std::fprintf(stderr, "stored file has the wrong size\n");
            return 1;
        }
        fs::remove(stored);
        h.clearEvents();
    }
    long rssAfter = residentKilobytes("VmRSS:");
    // The kernel's high-water mark for the whole life of the process, setup included.
    long rssPeak = residentKilobytes("VmHWM:");

    // Both lambdas take copies, so sorting leaves the lists in round order. They need at least one
    // round; for an even count the median is the upper of the middle two.
    auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // Decimal megabytes: 1024 MiB gives 1073.7 MB.
    double mb = bytes / 1e6;
    std::printf("download of %lld MiB from 127.0.0.1, %d rounds (progress events on)\n", (long long)megabytes, rounds);
    std::printf("  curl -o      best %7.1f MB/s  median %7.1f MB/s\n", mb / best(curlTimes), mb / median(curlTimes));
    std::printf("  downloadFile best %7.1f MB/s  median %7.1f MB/s\n", mb / best(serviceTimes), mb / median(serviceTimes));
    // Curl's time is on top, so above 1 means downloadFile was faster: 0.5 s against 1.0 s prints
    // 0.50x.
    std::printf("  throughput ratio (downloadFile / curl): best %.2fx  median %.2fx\n", best(curlTimes) / best(serviceTimes),
        median(curlTimes) / median(serviceTimes));
    std::printf("  resident memory: before %ld KiB, after %ld KiB (growth %ld KiB), peak %ld KiB\n", rssBefore, rssAfter,
        rssAfter - rssBefore, rssPeak);
    return 0;
}
