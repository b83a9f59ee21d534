#pragma once

// "readFileInChunks": one kept-alive call answered once per chunk, in file
// order, then with { "data": "" }, or rejected part-way.
//
// Each chunk is handed to the bridge before the next one is read. When the
// read is paced (a main queue and a read queue are given), a chunk counts as
// in flight until the page has taken it (its delivery says so), and only a
// few chunks are in flight at once: memory in both processes stays bounded by
// a few chunk sizes however fast the file is read, a page that stops taking
// chunks holds the read, and a page that goes away ends it and closes the
// file. Without pacing the whole read runs at once inside the call.
//
// Paced, a read in Base64 is first offered to the page's own process
// (ServiceCall::readInPage), which reads and encodes the chunks where the
// page runs, with the same order, shapes and flow control; the checks and
// the errors stay here, and this side still sends the end result or the
// rejection. Where that road is refused, the read goes as above.

#include "bridge/ServiceCall.h"
#include "platform/TaskQueue.h"
#include "platform/net/Url.h"
#include "services/filesystem/FileErrors.h"
#include "services/filesystem/Locations.h"
#include "services/filesystem/TextEncoding.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace calvento::filesystem {

// The chunk size actually read: unchanged with a text encoding; without one
// size - size % 3 + 3 (remainder truncated toward zero). Nothing for the two
// largest sizes, where that overflows.
std::optional<int64_t> effectiveChunkSize(int64_t requested, std::optional<TextEncoding> encoding);

struct ChunkPacing {
    std::shared_ptr<platform::TaskQueue> mainQueue;
    std::shared_ptr<platform::TaskQueue> readQueue;
};

struct ChunkedReadRequest {
    Location location;
    std::optional<TextEncoding> encoding;
    int64_t chunkSize; // effective
    int64_t offset;
    int64_t length;
};

// Answers `call` as described above; failures reach it as rejections built
// from the error table for the "readFileInChunks" method.
void readFileInChunks(const CallPtr& call, ChunkedReadRequest request, const ChunkPacing& pacing);

} // namespace calvento::filesystem
