#pragma once

// Plugin configuration: per-service settings read from the bundle's JSON
// configuration file, shaped { "plugins": { "<Service>": { "<key>": value } } },
// next to the shell's own top-level keys ("webInspector").

#include "base/Result.h"
#include "base/Value.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvento {

// The JSON type a configuration key expects.
enum class ConfigType { Boolean, Number, String, Object, StringArray };

struct ConfigKey {
    std::string_view name;
    ConfigType type;
};

// What a registered service reads from its section.
struct PluginSchema {
    std::string_view service;
    std::vector<ConfigKey> keys;
};

class PluginConfig {
public:
    PluginConfig() = default;
    explicit PluginConfig(Object plugins) : m_plugins(std::move(plugins)) { }

    // The top-level keys the shell itself reads.
    static constexpr std::string_view kPluginsKey = "plugins";
    static constexpr std::string_view kWebInspectorKey = "webInspector";

    // A missing file is an empty configuration; a malformed one is an error
    // "FILE:LINE:COLUMN: reason". Mistakes that leave it readable (an
    // unknown top-level key, a value of the wrong type) become warnings.
    static Result<PluginConfig> load(const std::filesystem::path& file);
    static Result<PluginConfig> parse(std::string_view jsonText);

    const Value* value(std::string_view serviceIdentifier, std::string_view key) const;
    const Object* serviceConfig(std::string_view serviceIdentifier) const;

    // One line each, without the file's name: what the document itself got
    // wrong, then plugins no registered service answers to and keys of the
    // wrong type, each naming what was meant where that is plain.
    std::vector<std::string> warnings(const std::vector<PluginSchema>& services) const;

private:
    Object m_plugins;
    std::vector<std::string> m_documentWarnings;
};

// The known name closest to `name` (a typo, another case), or none when
// nothing is close enough to be what was meant.
std::optional<std::string_view> nearestName(std::string_view name, const std::vector<std::string_view>& known);

} // namespace calvento
