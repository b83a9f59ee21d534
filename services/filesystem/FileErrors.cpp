#include "services/filesystem/FileErrors.h"

#include <cstdio>

namespace calvento::filesystem {

namespace {

constexpr std::string_view kUnavailableMessage = "The Filesystem service is not available: the bridge runtime is not initialised.";

} // namespace

std::string FileError::code() const
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "OS-PLUG-FILE-%04d", int(kind));
    return buffer;
}

std::string FileError::message() const
{
    switch (kind) {
    case ErrorKind::ServiceUnavailable:
        return std::string(kUnavailableMessage);
    case ErrorKind::InvalidInput:
        return "The '" + method + "' input parameters aren't valid.";
    case ErrorKind::InvalidPath:
        return "Invalid " + (pathText.empty() ? std::string() : "'" + pathText + "' ") + "path.";
    case ErrorKind::FileNotFound:
        return "'" + method + "' failed because file" + (pathText.empty() ? std::string() : " at '" + pathText + "'")
            + " does not exist.";
    case ErrorKind::DirectoryExists:
        return "Directory" + (pathText.empty() ? std::string() : " at '" + pathText + "'")
            + " already exists, cannot be overwritten.";
    case ErrorKind::MissingParentDirectory:
        return "Missing parent directory - possibly recursive=false was passed or parent directory creation failed.";
    case ErrorKind::DirectoryNotEmpty:
        return "Cannot delete directory with children; received recursive=false but directory has contents.";
    case ErrorKind::OperationFailed:
        return "'" + method + "' failed with: " + description;
    }
    return description;
}

void FileError::rejectCall(const CallPtr& call) const { call->reject(message(), code()); }

FileError Failure::toError(std::string_view method, std::string_view pathText) const
{
    switch (condition) {
    case Condition::NotFound:
        return { ErrorKind::FileNotFound, std::string(method), std::string(pathText), {} };
    case Condition::MissingParent:
        return { ErrorKind::MissingParentDirectory, {}, {}, {} };
    case Condition::DirectoryExists:
        return { ErrorKind::DirectoryExists, {}, std::string(pathText), {} };
    case Condition::NotEmpty:
        return { ErrorKind::DirectoryNotEmpty, {}, {}, {} };
    case Condition::Failed:
        break;
    }
    return { ErrorKind::OperationFailed, std::string(method), {}, description };
}

std::string notFoundDescription(std::string_view itemPath) { return "Can't find file at path '" + std::string(itemPath) + "'."; }
std::string cantDecodeDescription(std::string_view name) { return "Can't decode data using encoding ." + std::string(name) + "."; }
std::string notRegularDescription(std::string_view name)
{
    return "The file \u201C" + std::string(name) + "\u201D couldn\u2019t be opened because it isn\u2019t a regular file.";
}
std::string tooLargeDescription(std::string_view name)
{
    return "The file \u201C" + std::string(name) + "\u201D couldn\u2019t be read at once: it holds more than "
        + std::to_string(kWholeReadLimit >> 20) + " MiB, the limit of readFile; read it with readFileInChunks.";
}
std::string cantEncodeDescription(std::string_view name) { return "Can't encode data using encoding ." + std::string(name) + "."; }

} // namespace calvento::filesystem
