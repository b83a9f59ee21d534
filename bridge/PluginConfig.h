#pragma once

// Plugin configuration: per-service settings read from the bundle's JSON
// configuration file, shaped { "plugins": { "<Service>": { "<key>": value } } }.

#include "base/Result.h"
#include "base/Value.h"

#include <filesystem>

namespace calvento {

class PluginConfig {
public:
    PluginConfig() = default;
    explicit PluginConfig(Object plugins) : m_plugins(std::move(plugins)) { }

    // A missing file is an empty configuration; a malformed one is an error.
    static Result<PluginConfig> load(const std::filesystem::path& file);
    static Result<PluginConfig> parse(std::string_view jsonText);

    const Value* value(std::string_view serviceIdentifier, std::string_view key) const;
    const Object* serviceConfig(std::string_view serviceIdentifier) const;

private:
    Object m_plugins;
};

} // namespace calvento
