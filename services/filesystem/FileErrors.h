#pragma once

// The Filesystem service's error table: every rejection of a file method
// carries one of these codes with its message, and the operations fail with
// an Error of this domain whose code is the row's number. In a message,
// $method, $path and $description stand for the call's method name, the
// path as the call gave it and the failure's own description; a part in
// braces is left out when a field in it is empty.

#include "base/Result.h"
#include "bridge/ServiceCall.h"
#include "bridge/WireError.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace calvento::filesystem {

inline constexpr WireError kInvalidInput { "OS-PLUG-FILE-0005", "The '$method' input parameters aren't valid." };
inline constexpr WireError kInvalidPath { "OS-PLUG-FILE-0006", "Invalid {'$path' }path." };
inline constexpr WireError kFileNotFound { "OS-PLUG-FILE-0008", "'$method' failed because file{ at '$path'} does not exist." };
inline constexpr WireError kDirectoryExists { "OS-PLUG-FILE-0010", "Directory{ at '$path'} already exists, cannot be overwritten." };
inline constexpr WireError kMissingParentDirectory { "OS-PLUG-FILE-0011",
    "Missing parent directory - possibly recursive=false was passed or parent directory creation failed." };
inline constexpr WireError kDirectoryNotEmpty { "OS-PLUG-FILE-0012",
    "Cannot delete directory with children; received recursive=false but directory has contents." };
inline constexpr WireError kOperationFailed { "OS-PLUG-FILE-0013", "'$method' failed with: $description" };

inline constexpr WireError kFileErrors[] = {
    kInvalidInput, kInvalidPath, kFileNotFound, kDirectoryExists, kMissingParentDirectory, kDirectoryNotEmpty, kOperationFailed,
};

// The row's number: the four digits that end its code.
constexpr int64_t numberOf(const WireError& row)
{
    int64_t number = 0;
    for (char c : row.code.substr(row.code.size() - 4))
        number = number * 10 + (c - '0');
    return number;
}

// The domain of the operations' own failures.
inline constexpr std::string_view kErrorDomain = "Filesystem";

// A failure of the row's kind; `description` is internal except for an
// operation that failed, where the web layer sees it inside the message.
inline Error fileError(const WireError& row, std::string description)
{
    return Error { std::string(kErrorDomain), numberOf(row), std::move(description) };
}
inline Error operationFailed(std::string description) { return fileError(kOperationFailed, std::move(description)); }

// The row's message with the fields put in.
std::string fileErrorMessage(const WireError& row, std::string_view method, std::string_view pathText,
    std::string_view description = {});
// Rejects with the row's message (the call's method and `pathText` put in)
// and code only.
void rejectFileError(const CallPtr& call, const WireError& row, std::string_view pathText = {});
// Rejects with the row of the failure (an operation that failed when the
// failure is of another domain), naming `method` and `pathText`.
void rejectFileError(const CallPtr& call, std::string_view method, const Error& failure, std::string_view pathText);

// The wire strings of "downloadFile"; its failures have no number. A
// message ending in ": " is followed by what failed.
inline constexpr std::string_view kProgressEvent = "progress";
inline constexpr std::string_view kDownloadCode = "DOWNLOAD";
inline constexpr WireError kMustProvideUrl { {}, "Must provide a URL" };
inline constexpr WireError kInvalidFilePath { {}, "Invalid file path" };
inline constexpr WireError kErrorDownloadingFile { kDownloadCode, "Error downloading file: " };
inline constexpr WireError kUnableToGetFile { {}, "Unable to get file after downloading" };
inline constexpr WireError kUnableToDownloadFile { kDownloadCode, "Unable to download file: " };
inline constexpr WireError kUnableToRemoveExistingFile { {}, "Unable to remove existing file: " };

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
