#pragma once

// The "Filesystem" service: files and directories in the application's
// container. This is its entry layer: the method table, the options of each
// method in the order they are read, location resolution and the mapping of
// failures to coded rejections. FileOperations.h does the work; ChunkedRead.h
// reads in chunks; DownloadFile.h downloads.

#include "bridge/Service.h"
#include "services/filesystem/FilesystemDependencies.h"
#include "services/filesystem/ChunkedRead.h"
#include "services/filesystem/Locations.h"

#include <memory>
#include <optional>

namespace calvento::filesystem {

class FilesystemService final : public Service {
public:
    using Dependencies = FilesystemDependencies;

    explicit FilesystemService(Dependencies dependencies);

private:
    void readFile(const CallPtr& call);
    // A readFile whose file is open: read here, or where the page runs.
    struct WholeRead {
        CallPtr call;
        std::string name; // the file's, for messages
        std::optional<TextEncoding> encoding;
        int64_t offset;
        int64_t length;
        Url location; // for messages
    };
    void readOpened(WholeRead read, platform::UniqueFd fd);
    // The main thread's road for a small whole file in memory (see Service::QuickHandler).
    bool quickReadFile(const CallPtr& call);
    void readFileInChunks(const CallPtr& call);
    void writeFile(const CallPtr& call);
    void appendFile(const CallPtr& call);
    void deleteFile(const CallPtr& call);
    void mkdir(const CallPtr& call);
    void rmdir(const CallPtr& call);
    void readdir(const CallPtr& call);
    void getUri(const CallPtr& call);
    void stat(const CallPtr& call);
    void rename(const CallPtr& call);
    void copy(const CallPtr& call);
    void checkPermissions(const CallPtr& call);
    void requestPermissions(const CallPtr& call);
    void downloadFile(const CallPtr& call);

    void writeOrAppend(const CallPtr& call, bool append);
    // `path` and `directory` to a location; rejects and yields nothing on failure.
    std::optional<Location> resolveSingle(const CallPtr& call);
    // `from`, `to`, `directory` and `toDirectory` to two locations.
    std::optional<std::pair<Location, Location>> resolveDual(const CallPtr& call);

    Dependencies m_dependencies;
    Locator m_locator;
    // Chunked reads' steps, and large readFile calls that the page's
    // process refused to read.
    std::shared_ptr<platform::TaskQueue> m_chunkQueue;
};

} // namespace calvento::filesystem

namespace calvento {

std::shared_ptr<Service> makeFilesystemService(filesystem::FilesystemDependencies dependencies);

} // namespace calvento
