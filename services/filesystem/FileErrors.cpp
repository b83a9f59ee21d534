/*
 * Turns the rows of the error table into the messages and rejections that the web layer sees.
 * fileErrorMessage fills in a row's template, and both forms of rejectFileError pass its result to
 * rejectWith together with the row's code. The remaining functions word the descriptions that
 * failures carry.
 */
#include "services/filesystem/FileErrors.h"

namespace calvento::filesystem {

std::string fileErrorMessage(const WireError& row, std::string_view method, std::string_view pathText,
    std::string_view description)
{
    // A length of 0 means that no field starts here, which differs from a field whose value is
    // empty. A "$" that starts no field is then copied as an ordinary character.
    auto field = [&](std::string_view text, size_t at, size_t& length) -> std::string_view {
        for (auto [name, value] : { std::pair { std::string_view("$method"), method }, { "$path", pathText },
                 { "$description", description } }) {
            if (text.substr(at, name.size()) == name) {
                length = name.size();
                return value;
            }
        }
        length = 0;
        return {};
    };
    // Writes `text`, putting the fields in; false when a field was empty.
    auto expand = [&](std::string_view text, std::string& out) {
        bool complete = true;
        for (size_t i = 0; i < text.size();) {
            size_t length = 0;
            auto value = text[i] == '$' ? field(text, i, length) : std::string_view();
            if (!length) {
                out += text[i++];
                continue;
            }
            complete = complete && !value.empty();
            out += value;
            i += length;
        }
        return complete;
    };
    std::string out;
    std::string_view message = row.message;
    // "Invalid {'$path' }path." becomes "Invalid 'a.txt' path." for a.txt and "Invalid path." for
    // an empty path. Braces in a row must be paired and not nested. Only the row's own text is
    // scanned, so a "$" or a brace within a path is copied as it stands.
    for (size_t i = 0; i < message.size();) {
        auto open = message.find('{', i);
        expand(message.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i), out);
        if (open == std::string_view::npos)
            break;
        auto close = message.find('}', open);
        std::string part;
        if (expand(message.substr(open + 1, close - open - 1), part))
            out += part;
        i = close + 1;
    }
    return out;
}

void rejectFileError(const CallPtr& call, const WireError& row, std::string_view pathText)
{
    std::string message = fileErrorMessage(row, call->methodName(), pathText);
    rejectWith(call, WireError { row.code, message });
}

void rejectFileError(const CallPtr& call, std::string_view method, const Error& failure, std::string_view pathText)
{
    // Code 8 in this service's domain picks kFileNotFound; a foreign domain or an unlisted number
    // keeps kOperationFailed, the one row that shows the description.
    const WireError* row = &kOperationFailed;
    if (failure.domain == kErrorDomain)
        for (auto& candidate : kFileErrors)
            if (numberOf(candidate) == failure.code)
                row = &candidate;
    std::string message = fileErrorMessage(*row, method, pathText, failure.description);
    rejectWith(call, WireError { row->code, message });
}

std::string notFoundDescription(std::string_view itemPath) { return "Can't find file at path '" + std::string(itemPath) + "'."; }
std::string cantDecodeDescription(std::string_view name) { return "Can't decode data using encoding ." + std::string(name) + "."; }
std::string notRegularDescription(std::string_view name)
{
    return "The file \u201C" + std::string(name) + "\u201D couldn\u2019t be opened because it isn\u2019t a regular file.";
}
std::string tooLargeDescription(std::string_view name)
{
    // The shift turns bytes into MiB, 268435456 into 256, so the text follows the constant.
    return "The file \u201C" + std::string(name) + "\u201D couldn\u2019t be read at once: it holds more than "
        + std::to_string(kWholeReadLimit >> 20) + " MiB, the limit of readFile; read it with readFileInChunks.";
}
std::string cantEncodeDescription(std::string_view name) { return "Can't encode data using encoding ." + std::string(name) + "."; }

} // namespace calvento::filesystem
