#pragma once

// The Filesystem service's error table: every rejection of a file method
// carries one of these codes with its message, and the operations fail with
// an Error of this domain whose code is the row's number. In a message,
// $method, $path and $description stand for the call's method name, the
// path as the call gave it and the failure's own description; a part in
// braces is left out when a field in it is empty.

#include "base/Result.h"
#include "bridge/ServiceCall.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace calvento::filesystem {

struct FileErrorRow {
    int64_t number;
    std::string_view code;
    std::string_view message;
};

inline constexpr FileErrorRow kInvalidInput { 5, "OS-PLUG-FILE-0005", "The '$method' input parameters aren't valid." };
inline constexpr FileErrorRow kInvalidPath { 6, "OS-PLUG-FILE-0006", "Invalid {'$path' }path." };
inline constexpr FileErrorRow kFileNotFound { 8, "OS-PLUG-FILE-0008", "'$method' failed because file{ at '$path'} does not exist." };
inline constexpr FileErrorRow kDirectoryExists { 10, "OS-PLUG-FILE-0010", "Directory{ at '$path'} already exists, cannot be overwritten." };
inline constexpr FileErrorRow kMissingParentDirectory { 11, "OS-PLUG-FILE-0011",
    "Missing parent directory - possibly recursive=false was passed or parent directory creation failed." };
inline constexpr FileErrorRow kDirectoryNotEmpty { 12, "OS-PLUG-FILE-0012",
    "Cannot delete directory with children; received recursive=false but directory has contents." };
inline constexpr FileErrorRow kOperationFailed { 13, "OS-PLUG-FILE-0013", "'$method' failed with: $description" };

inline constexpr FileErrorRow kFileErrors[] = {
    kInvalidInput, kInvalidPath, kFileNotFound, kDirectoryExists, kMissingParentDirectory, kDirectoryNotEmpty, kOperationFailed,
};

// The domain of the operations' own failures.
inline constexpr std::string_view kErrorDomain = "Filesystem";

// A failure of the row's kind; `description` is internal except for an
// operation that failed, where the web layer sees it inside the message.
inline Error fileError(const FileErrorRow& row, std::string description)
{
    return Error { std::string(kErrorDomain), row.number, std::move(description) };
}
inline Error operationFailed(std::string description) { return fileError(kOperationFailed, std::move(description)); }

// The row's message with the fields put in.
std::string fileErrorMessage(const FileErrorRow& row, std::string_view method, std::string_view pathText,
    std::string_view description = {});
// Rejects with the row's message and code only.
void rejectWith(const CallPtr& call, const FileErrorRow& row, std::string_view pathText = {});
// Rejects with the row of the failure (an operation that failed when the
// failure is of another domain), naming `method` and `pathText`.
void rejectWith(const CallPtr& call, std::string_view method, const Error& failure, std::string_view pathText);

// The wire strings of "downloadFile"; its failures have no number.
inline constexpr std::string_view kProgressEvent = "progress";
inline constexpr std::string_view kDownloadCode = "DOWNLOAD";
inline constexpr std::string_view kMustProvideUrl = "Must provide a URL";
inline constexpr std::string_view kInvalidFilePath = "Invalid file path";
inline constexpr std::string_view kErrorDownloadingFile = "Error downloading file: ";
inline constexpr std::string_view kUnableToGetFile = "Unable to get file after downloading";
inline constexpr std::string_view kUnableToDownloadFile = "Unable to download file: ";
inline constexpr std::string_view kUnableToRemoveExistingFile = "Unable to remove existing file: ";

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
