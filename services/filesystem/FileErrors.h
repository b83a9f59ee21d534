#pragma once

// The Filesystem service's error kinds, their codes and message templates,
// and the failure conditions the operations raise. Every wire string of the
// file methods' rejections lives here.

#include "bridge/ServiceCall.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace calvento::filesystem {

enum class ErrorKind {
    ServiceUnavailable = 4,
    InvalidInput = 5,
    InvalidPath = 6,
    FileNotFound = 8,
    DirectoryExists = 10,
    MissingParentDirectory = 11,
    DirectoryNotEmpty = 12,
    OperationFailed = 13,
};

// One error record: the kind and the fields its message inserts.
struct FileError {
    ErrorKind kind;
    std::string method;      // invalid input, file not found, operation failed
    std::string pathText;    // invalid path, file not found, directory exists
    std::string description; // operation failed

    std::string code() const;
    std::string message() const;
    // Rejects with the message and the code only.
    void rejectCall(const CallPtr& call) const;

    static FileError serviceUnavailable() { return { ErrorKind::ServiceUnavailable, {}, {}, {} }; }
    static FileError invalidInput(std::string_view method) { return { ErrorKind::InvalidInput, std::string(method), {}, {} }; }
    static FileError invalidPath(std::string_view path) { return { ErrorKind::InvalidPath, {}, std::string(path), {} }; }
};

// What an operation ends with when it fails; the entry layer turns it into
// a FileError with the operation's method name and path text.
enum class Condition { NotFound, MissingParent, DirectoryExists, NotEmpty, Failed };

struct Failure {
    Condition condition;
    // The failure's own description: for Failed what the web layer sees
    // inside the operation-failed message; for the others internal only.
    std::string description;

    static Failure failed(std::string description) { return { Condition::Failed, std::move(description) }; }
    FileError toError(std::string_view method, std::string_view pathText) const;
};

// The operations' own descriptions.
std::string notFoundDescription(std::string_view itemPath);      // "Can't find file at path '…'."
inline constexpr std::string_view kParentMissingDescription = "Parent folder doesn't exist.";
inline constexpr std::string_view kDirectoryExistsDescription = "The directory you are trying to create already exists.";
inline constexpr std::string_view kNotEmptyDescription = "Directory is not empty.";
inline constexpr std::string_view kCantReadFile = "Can't read file.";
// "Can't decode data using encoding .utf8."
std::string cantDecodeDescription(std::string_view encodingName);
// A FIFO, a device or a socket: reading one may never end, writing one may
// never return. "The file “zero” couldn’t be opened because it isn’t a regular file."
std::string notRegularDescription(std::string_view name);
// The most one "readFile" answers with: the bytes and their Base64 text are
// held in memory at once, and then again on their way to the web view.
// Larger files are read with "readFileInChunks", which has no limit.
inline constexpr size_t kWholeReadLimit = size_t(256) << 20;
// "The file “big.bin” couldn’t be read at once: it holds more than 256 MiB, the limit of
// readFile; read it with readFileInChunks."
std::string tooLargeDescription(std::string_view name);
// "Can't encode data using encoding .utf16."
std::string cantEncodeDescription(std::string_view encodingName);

} // namespace calvento::filesystem
