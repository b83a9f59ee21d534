/*
 * Reads property lists into Value trees and builds a Bundle from a folder. libplist does the
 * reading; only when it fails on a list that is not binary does libxml2 parse the text again, to
 * find the line and column of the fault. Bundle::open reads Info.plist, gathers the .lproj folders
 * and picks the preferred localizations. A bad Info.plist does not make open fail: m_info stays
 * unset and m_infoProblem keeps the reason, which openWithInfo turns into an error. The lookups at
 * the end read m_info and give empty results without it.
 */
#include "platform/Bundle.h"

#include "base/Base64.h"
#include "platform/Languages.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <plist/plist.h>
#include <sstream>

namespace calvento::platform {

namespace {

// Property list dates count seconds from 2001-01-01T00:00:00Z.
constexpr double kPlistEpochOffset = 978307200.0;

// plist_t is a plain void pointer, hence the unique_ptr<void>. plist_free releases a node with all
// its children, so only the root of a tree may be owned this way.
struct PlistDeleter {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Converts a node and, by recursion, everything below it. The nodes are only borrowed; the caller
// keeps the tree alive until this returns.
Value toValue(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return v > uint64_t(INT64_MAX) ? Value(double(v)) : Value(int64_t(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* s = nullptr;
        // The getter allocates a copy that must be freed here. The pointer stays null when it
        // gives none, and the text is then empty.
        plist_get_string_val(node, &s);
        Value v(std::string(s ? s : ""));
        free(s);
        return v;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // One day and a half second after the 2001 epoch, sec 86400 and usec 500000, gives
        // 978393600.5 seconds since 1970.
        return Value(Date::fromSeconds(kPlistEpochOffset + sec + usec / 1e6));
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &bytes, &len);
        // Bytes become Base64 text, "Hi" for instance "SGk=". The length comes from len, so NUL
        // bytes inside the data are kept.
        Value v(base64::encode(std::string_view(bytes ? bytes : "", len)));
        free(bytes);
        return v;
    }
    case PLIST_ARRAY: {
        Array out;
        uint32_t n = plist_array_get_size(node);
        out.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(toValue(plist_array_get_item(node, i)));
        return out;
    }
    case PLIST_DICT: {
        Object out;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null item marks the end of the dictionary. The key and the iterator are allocated
            // for the caller and freed here, while the item still belongs to the tree.
            if (!item)
                break;
            out.set(key ? key : "", toValue(item));
            free(key);
        }
        free(it);
        return out;
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return Value(int64_t(v));
    }
    default:
        return Value();
    }
}

constexpr std::string_view kPlistElements[] = { "plist", "dict", "key", "string", "integer", "real", "true", "false",
    "date", "data", "array" };

// The view points into the libxml2 tree and is valid only as long as the document.
std::string_view elementName(const xmlNode* node)
{
    return reinterpret_cast<const char*>(node->name);
}

// The element is borrowed from the document, so a fault must be turned into text before the
// document is freed.
struct ElementFault {
    const xmlNode* element;
    std::string reason;
};

// The first element, in the order of the file, that libplist cannot read:
// one no property list has, a dictionary whose entries are not key and
// value in turn, or text that holds an element.
std::optional<ElementFault> elementFault(const xmlNode* element)
{
    auto name = elementName(element);
    if (std::find(std::begin(kPlistElements), std::end(kPlistElements), name) == std::end(kPlistElements))
        return ElementFault { element, "<" + std::string(name) + "> is no property list element" };
    // Everything but the three containers holds text, so an element inside one is a fault whatever
    // its name: <string><b/></string> gives "<string> holds text, not <b>".
    bool holdsText = name != "plist" && name != "dict" && name != "array";
    // The key still waiting for its value. For key a, key b the second key finds a pending, and
    // the fault names a.
    const xmlNode* pendingKey = nullptr;
    auto keyWithoutValue = [](const xmlNode* key) {
        xmlChar* content = xmlNodeGetContent(key);
        std::string text = content ? reinterpret_cast<const char*>(content) : "";
        xmlFree(content);
        return ElementFault { key, "<key>" + text + "</key> has no value" };
    };
    for (auto* child = element->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (holdsText)
            return ElementFault { child, "<" + std::string(name) + "> holds text, not <" + std::string(elementName(child)) + ">" };
        if (name == "dict") {
            bool isKey = elementName(child) == "key";
            // An unknown element in a key's place is passed over here, so that the recursive call
            // below reports it as no property list element instead.
            if (!pendingKey && !isKey)
                if (std::find(std::begin(kPlistElements), std::end(kPlistElements), elementName(child)) != std::end(kPlistElements))
                    return ElementFault { child, "<" + std::string(elementName(child)) + "> stands where <dict> needs a <key>" };
            if (pendingKey && isKey)
                return keyWithoutValue(pendingKey);
            pendingKey = isKey ? child : nullptr;
        }
        if (auto fault = elementFault(child))
            return fault;
    }
    // The dictionary ended right after a key.
    if (pendingKey)
        return keyWithoutValue(pendingKey);
    return std::nullopt;
}

// The column where `element` opens. The tree keeps lines only, so this
// counts the tags of its name that open on its line before it.
size_t columnOf(std::string_view text, const xmlNode* root, const xmlNode* element)
{
    long line = xmlGetLineNo(element);
    auto name = elementName(element);
    // In <dict><key>a</key><key>b</key></dict> the second key has one <key> before it. The search
    // passes the one at offset 6, stops at offset 18 and returns column 19.
    size_t before = 0;
    bool found = false;
    // A lambda cannot name itself, so it is passed to itself as an argument. Once found is set,
    // the loops at all levels stop and the count stands.
    auto count = [&](auto& self, const xmlNode* node) -> void {
        for (; node && !found; node = node->next) {
            if (node->type != XML_ELEMENT_NODE)
                continue;
            if (node == element) {
                found = true;
                return;
            }
            if (xmlGetLineNo(node) == line && elementName(node) == name)
                ++before;
            self(self, node->children);
        }
    };
    count(count, root);
    size_t begin = 0;
    for (long l = 1; l < line; ++l)
        if (auto newline = text.find('\n', begin); newline != std::string_view::npos)
            begin = newline + 1;
    // On a last line without a newline, find gives npos and the minimum brings it back to the end
    // of the text.
    size_t end = std::min(text.find('\n', begin), text.size());
    std::string open = "<" + std::string(name);
    for (size_t at = text.find(open, begin); at < end; at = text.find(open, at + 1)) {
        // The name must end here, or a search for <string would also count a longer name such as
        // <strings.
        char next = at + open.size() < text.size() ? text[at + open.size()] : '>';
        if (next != '>' && next != '/' && next != ' ' && next != '\t' && next != '\r' && next != '\n')
            continue;
        if (before-- == 0)
            return at - begin + 1;
    }
    // The tag was not found in the text of that line; fall back to its first column.
    return 1;
}

// Freeing a parser context does not free the document it built, so each has its own deleter.
struct XmlParserDeleter {
    void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};
struct XmlDocumentDeleter {
    void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};

// The parser goes on after a fault and reports those that follow from it;
// the first one is where the file goes wrong.
void keepFirstXmlError(void* data, xmlErrorPtr error)
{
    auto* context = static_cast<xmlParserCtxtPtr>(data);
    auto* first = static_cast<std::optional<std::string>*>(context->_private);
    // Warnings are skipped, as they do not make the file unreadable.
    if (first->has_value() || !error || error->level < XML_ERR_ERROR || !error->message)
        return;
    std::string reason = error->message;
    // libxml2 ends its messages with a newline, which would break up the one-line error.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    *first = std::to_string(error->line) + ":" + std::to_string(error->int2) + ": " + reason;
}

// Where an XML property list goes wrong, "LINE:COLUMN: reason", read with
// libxml2: libplist only says that it failed.
std::optional<std::string> xmlFault(std::string_view text)
{
    std::unique_ptr<xmlParserCtxt, XmlParserDeleter> context(xmlNewParserCtxt());
    if (!context)
        return std::nullopt;
    std::optional<std::string> fault;
    // The handler gets the parser context (its user data); _private is ours.
    context->_private = &fault;
    context->sax->serror = keepFirstXmlError;
    // XML_PARSE_NONET keeps the parser from fetching anything over the network while it looks for
    // the fault.
    std::unique_ptr<xmlDoc, XmlDocumentDeleter> document(xmlCtxtReadMemory(context.get(), text.data(), int(text.size()),
        nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // The element check needs a tree that parsed without error; a syntax fault is reported alone.
    // The result may still be empty, and readPropertyList then gives its general message.
    if (fault || !document)
        return fault;
    auto* root = xmlDocGetRootElement(document.get());
    if (auto found = root ? elementFault(root) : std::nullopt)
        fault = std::to_string(xmlGetLineNo(found->element)) + ":" + std::to_string(columnOf(text, root, found->element))
            + ": " + found->reason;
    return fault;
}

} // namespace

// The error text starts with the file, followed by the position when one is known, as in
// "Info.plist:4:3: reason".
Result<Value> readPropertyList(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Error { "bundle", 0, "cannot read " + file.string() };
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string bytes = buffer.str();
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
    if (!root) {
        // A binary list has no lines or columns to point at, so it gets only the general message.
        if (!bytes.starts_with("bplist"))
            if (auto fault = xmlFault(bytes))
                return Error { "bundle", 0, file.string() + ":" + *fault };
        return Error { "bundle", 0, file.string() + ": not a property list" };
    }
    PlistPtr owned(root);
    return toValue(root);
}

// Fails only when the folder is not a directory. Afterwards either m_info or m_infoProblem is set,
// never both.
Result<std::shared_ptr<Bundle>> Bundle::open(const std::filesystem::path& folder, std::vector<std::string> userLanguages)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return Error { "bundle", 0, "no bundle folder at " + folder.string() };
    auto bundle = std::make_shared<Bundle>();
    // Made absolute, so that a later change of working directory does not move the bundle.
    bundle->m_path = std::filesystem::absolute(folder, ec).lexically_normal();
    auto infoFile = bundle->m_path / "Info.plist";
    if (auto info = readPropertyList(infoFile); !info.ok())
        bundle->m_infoProblem = info.error().description;
    else if (!info->isObject())
        bundle->m_infoProblem = infoFile.string() + ": the top level must be a dictionary (<dict>)";
    else
        bundle->m_info = std::move(*info->asObject());

    for (auto& entry : std::filesystem::directory_iterator(bundle->m_path, ec)) {
        auto name = entry.path().filename().string();
        // The suffix has six characters: en.lproj gives "en", while a folder named just .lproj has
        // no language and is left out.
        if (entry.is_directory() && name.size() > 6 && name.ends_with(".lproj"))
            bundle->m_localizations.push_back(name.substr(0, name.size() - 6));
    }
    // Directory iteration has no fixed order; sorting gives the same list on every run.
    std::sort(bundle->m_localizations.begin(), bundle->m_localizations.end());
    std::optional<std::string> development;
    if (bundle->m_info)
        if (auto dev = bundle->m_info->getString("CFBundleDevelopmentRegion"))
            development = std::string(*dev);
    bundle->m_preferred = calvento::platform::preferredLocalizations(bundle->m_localizations, userLanguages, development);
    return bundle;
}

Result<std::shared_ptr<Bundle>> Bundle::openWithInfo(const std::filesystem::path& folder,
    std::vector<std::string> userLanguages)
{
    auto bundle = CALVENTO_TRY(open(folder, std::move(userLanguages)));
    if (!bundle->m_info)
        return Error { "bundle", 0,
            bundle->m_infoProblem.value_or((bundle->m_path / "Info.plist").string() + ": cannot be read") };
    return bundle;
}

// Covers only a dictionary that was read; without one the list is empty, as m_infoProblem already
// tells what is wrong.
std::vector<std::string> Bundle::infoWarnings() const
{
    std::vector<std::string> out;
    if (!m_info)
        return out;
    auto shouldBe = [&](std::string_view key, std::string_view type) {
        out.push_back("\"" + std::string(key) + "\" should be " + std::string(type) + "; it is ignored");
    };
    // A missing key is fine; only one present with another type is named, such as a
    // CFBundleVersion written as <integer>.
    for (auto key : { "CFBundleDisplayName", "CFBundleName", "CFBundleIdentifier", "CFBundleVersion",
             "CFBundleShortVersionString", "CFBundleDevelopmentRegion" })
        if (auto* value = m_info->find(key); value && !value->isString())
            shouldBe(key, "a string (<string>)");
    if (auto* types = m_info->find("CFBundleURLTypes")) {
        auto* list = types->asArray();
        // An entry without CFBundleURLSchemes passes, and so does an empty array. One bad entry is
        // enough for the warning, which is given once for the whole key.
        bool wellFormed = list && std::all_of(list->begin(), list->end(), [](const Value& type) {
            auto* entry = type.asObject();
            auto* schemes = entry ? entry->find("CFBundleURLSchemes") : nullptr;
            auto* names = schemes ? schemes->asArray() : nullptr;
            return entry && (!schemes || (names && std::all_of(names->begin(), names->end(), [](auto& n) { return n.isString(); })));
        });
        if (!wellFormed)
            shouldBe("CFBundleURLTypes", "an array of dictionaries whose CFBundleURLSchemes is an array of strings");
    }
    return out;
}

std::string Bundle::infoString(std::string_view key) const
{
    if (!m_info)
        return "";
    return m_info->getString(key, "");
}

// An empty display name counts as missing and falls back to CFBundleName; with neither, the result
// is empty.
std::string Bundle::displayName() const
{
    auto name = infoString("CFBundleDisplayName");
    return name.empty() ? infoString("CFBundleName") : name;
}

} // namespace calvento::platform
