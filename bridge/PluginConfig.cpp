/*
 * Turns configuration text into a PluginConfig and gathers complaints about it. load reads the
 * file and hands its text to parse, which returns an Error when the document cannot be used, and
 * otherwise keeps the plugin sections and stores milder mistakes as warnings. Checks against the
 * services' schemas wait for warnings(), since parse knows no services. The lookups check no
 * types: a setting reported as ignored is still held and returned, so its reader has to test the
 * type itself.
 */
#include "bridge/PluginConfig.h"

#include "base/Json.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace calvento {

namespace {

// The errors made by parse all carry this domain and code 0, so only the description tells them
// apart.
constexpr std::string_view kDomain = "plugin-config";

// Going through the serializer escapes quotes and line breaks in a name taken from the file, which
// keeps each warning on one line.
std::string jsonQuoted(std::string_view text) { return json::serialize(Value(std::string(text))); }

// The article is part of the text, so that it fits straight after "should be" or "must be".
std::string_view typeName(ConfigType type)
{
    // Without a default case, a compiler that checks enum switches can point out a newly added
    // type; the return below covers values outside the enum.
    switch (type) {
    case ConfigType::Boolean:
        return "a boolean (true or false)";
    case ConfigType::Number:
        return "a number";
    case ConfigType::String:
        return "a string";
    case ConfigType::Object:
        return "an object";
    case ConfigType::StringArray:
        return "an array of strings";
    }
    return "a value";
}

bool hasType(const Value& value, ConfigType type)
{
    switch (type) {
    case ConfigType::Boolean:
        return value.isBool();
    case ConfigType::Number:
        return value.isNumber();
    case ConfigType::String:
        return value.isString();
    case ConfigType::Object:
        return value.isObject();
    // An empty array passes, as all_of is true for no items; a single item of another type fails
    // the whole array.
    case ConfigType::StringArray: {
        auto* items = value.asArray();
        return items && std::all_of(items->begin(), items->end(), [](const Value& item) { return item.isString(); });
    }
    }
    return false;
}

// "LINE:COLUMN" of a byte offset, both from 1; a column counts characters.
std::string positionOf(std::string_view text, size_t offset)
{
    // A fault at the very end of the text may lie past the last byte; clamping keeps the loop
    // within the view.
    offset = std::min(offset, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

// Edit distance with a swap of neighbours as one edit ("Fileystem").
size_t distance(std::string_view a, std::string_view b)
{
    // d[i][j] is the distance between the first i characters of a and the first j of b. Row and
    // column 0 stand for an empty prefix, reached by deletions or insertions alone.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({ d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost });
            // Looks two cells back, hence the guard on i and j. "Cmaera" against "Camera" costs 1
            // this way, where two substitutions would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The cast matters: tolower is undefined for a negative char, which a byte of a non-ASCII name can
// be.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Names one likely candidate when nearestName finds it, as in: unknown plugin "Camrea" (did you
// mean "Camera"?); it is ignored. Otherwise it lists all the known names.
std::string unknown(std::string_view what, std::string_view name, const std::vector<std::string_view>& known)
{
    std::string line = "unknown " + std::string(what) + " " + jsonQuoted(name);
    if (auto near = nearestName(name, known))
        return line + " (did you mean " + jsonQuoted(*near) + "?); it is ignored";
    line += "; it is ignored (known:";
    for (size_t i = 0; i < known.size(); ++i)
        line += (i ? ", " : " ") + jsonQuoted(known[i]);
    return line + ")";
}

} // namespace

// The result is a view of the caller's text in `known`, so it is valid only as long as that text.
// An exact match gives none, since there is nothing to suggest.
std::optional<std::string_view> nearestName(std::string_view name, const std::vector<std::string_view>& known)
{
    std::optional<std::string_view> best;
    size_t bestDistance = 0;
    for (auto candidate : known) {
        // Case alone counts as a small slip.
        size_t d = std::min(distance(name, candidate), distance(lower(name), lower(candidate)) + 1);
        // The strict comparison lets the earlier candidate win a tie. "HTTP" against "http" is 4
        // edits as written but 0 + 1 once lowered, so it counts as 1, just within the limit of
        // max(1, 4 / 3) = 1.
        if (!best || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    // Close enough to be a slip of the fingers: a third of the word, at least one edit.
    if (best && bestDistance > 0 && bestDistance <= std::max<size_t>(1, best->size() / 3))
        return best;
    return std::nullopt;
}

Result<PluginConfig> PluginConfig::parse(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed.ok()) {
        // findFault goes over the text again to locate the error; when it finds none, the parser's
        // own description is used without a position.
        if (auto fault = json::findFault(text))
            return Error { std::string(kDomain), 0, positionOf(text, fault->offset) + ": " + fault->reason };
        return Error { std::string(kDomain), 0, parsed.error().description };
    }
    auto* root = parsed->asObject();
    if (!root)
        return Error { std::string(kDomain), 0, "1:1: the top level must be an object" };
    PluginConfig config;
    static const std::vector<std::string_view> topLevel { kPluginsKey, kWebInspectorKey };
    for (auto& [key, value] : *root) {
        if (key == kPluginsKey) {
            auto* plugins = value.asObject();
            if (!plugins)
                return Error { std::string(kDomain), 0, jsonQuoted(kPluginsKey) + " must be " + std::string(typeName(ConfigType::Object)) };
            // Moved out of the parsed document, which is local to this call, so large sections are
            // not copied.
            config.m_plugins = std::move(*plugins);
        } else if (key == kWebInspectorKey) {
            // Only the type is looked at; the value itself is not stored in the PluginConfig.
            if (!hasType(value, ConfigType::Boolean))
                config.m_documentWarnings.push_back(
                    jsonQuoted(key) + " should be " + std::string(typeName(ConfigType::Boolean)) + "; it is ignored");
        } else {
            config.m_documentWarnings.push_back(unknown("key", key, topLevel));
        }
    }
    return config;
}

Result<PluginConfig> PluginConfig::load(const std::filesystem::path& file)
{
    // Any failure to open the file, not just its absence, ends in the empty configuration below.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return PluginConfig();
    std::stringstream buffer;
    buffer << in.rdbuf();
    // parse does not know the file's name, so it is put in front of the description here, while
    // domain and code pass through unchanged.
    auto config = parse(buffer.str());
    if (!config.ok())
        return Error { config.error().domain, config.error().code, file.string() + ":" + config.error().description };
    return config;
}

const Object* PluginConfig::serviceConfig(std::string_view id) const { return m_plugins.getObject(id); }

// Null means either that the service has no section or that the section lacks the key.
const Value* PluginConfig::value(std::string_view id, std::string_view key) const
{
    if (auto* service = serviceConfig(id))
        return service->find(key);
    return nullptr;
}

std::vector<std::string> PluginConfig::warnings(const std::vector<PluginSchema>& services) const
{
    std::vector<std::string> out = m_documentWarnings;
    // Views into `services`, used only for suggestions during this call.
    std::vector<std::string_view> names;
    for (auto& schema : services)
        names.push_back(schema.service);
    for (auto& [pluginName, section] : m_plugins) {
        const std::string& name = pluginName; // clang 14 cannot capture a structured binding
        auto schema = std::find_if(services.begin(), services.end(), [&](auto& s) { return s.service == name; });
        // Without a schema there is nothing to check the keys against, so an unknown plugin yields
        // one warning and its section is skipped.
        if (schema == services.end()) {
            out.push_back(unknown("plugin", name, names));
            continue;
        }
        auto* keys = section.asObject();
        if (!keys) {
            out.push_back(jsonQuoted(std::string(kPluginsKey) + "." + name) + " should be "
                + std::string(typeName(ConfigType::Object)) + "; it is ignored");
            continue;
        }
        // Keys this platform does not read are left alone: one configuration
        // serves every platform an application ships on.
        for (auto& key : schema->keys)
            if (auto* value = keys->find(key.name); value && !hasType(*value, key.type))
                out.push_back(jsonQuoted(std::string(kPluginsKey) + "." + name + "." + std::string(key.name)) + " should be "
                    + std::string(typeName(key.type)) + "; it is ignored");
    }
    return out;
}

} // namespace calvento
