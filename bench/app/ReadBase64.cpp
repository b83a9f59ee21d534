// The chunked read's baseline: read(2) of a file into one buffer, chunk by
// chunk, each chunk encoded with the same Base64 (AVX2 where the CPU has it)
// in one process, with nothing crossing between processes.
// Usage: calvento_bench_read_base64 FILE CHUNK_BYTES ROUNDS
// Prints "<bytes> <Base64 characters> <median seconds>".

#include "base/Base64.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FILE CHUNK_BYTES ROUNDS\n", argv[0]);
        return 2;
    }
    size_t chunk = std::strtoull(argv[2], nullptr, 10);
    int rounds = std::max(1, std::atoi(argv[3]));
    if (chunk == 0 || chunk % 3) {
        std::fprintf(stderr, "the chunk size must be a positive multiple of 3\n");
        return 2;
    }
    std::vector<char> buffer(chunk);
    std::string text;
    std::vector<double> times;
    unsigned long long bytes = 0, chars = 0;
    for (int r = 0; r < rounds; ++r) {
        int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(argv[1]);
            return 1;
        }
        bytes = chars = 0;
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            ssize_t n = read(fd, buffer.data(), chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                std::perror("read");
                return 1;
            }
            if (n == 0)
                break;
            text.resize(calvento::base64::encodedLength(size_t(n)));
            calvento::base64::encodeInto(text.data(), { reinterpret_cast<const uint8_t*>(buffer.data()), size_t(n) });
            bytes += size_t(n);
            chars += text.size();
        }
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        close(fd);
    }
    std::sort(times.begin(), times.end());
    std::printf("%llu %llu %.6f\n", bytes, chars, times[times.size() / 2]);
    return 0;
}
