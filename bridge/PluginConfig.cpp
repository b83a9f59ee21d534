/*
 * Reads the JSON text, checks its shape down to the "plugins" object and keeps only that object
 * for later lookups. Loading a file goes through the same parser.
 */
#include "bridge/PluginConfig.h"

#include "base/Json.h"

#include <fstream>
#include <sstream>

namespace calvento {

Result<PluginConfig> PluginConfig::parse(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed.ok())
        return Error { "plugin-config", 0, "bridge configuration: " + parsed.error().description };
    auto* root = parsed->asObject();
    if (!root)
        return Error { "plugin-config", 0, "bridge configuration: the top level must be an object" };
    // Leaving out "plugins" is allowed and gives an empty configuration; having it with another
    // type is an error.
    if (auto* pluginsValue = root->find("plugins")) {
        auto* plugins = pluginsValue->asObject();
        if (!plugins)
            return Error { "plugin-config", 0, "bridge configuration: \"plugins\" must be an object" };
        return PluginConfig(std::move(*plugins));
    }
    return PluginConfig();
}

Result<PluginConfig> PluginConfig::load(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A file that exists but cannot be opened also ends up here, as an empty configuration.
    if (!in)
        return PluginConfig();
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto config = parse(buffer.str());
    // Domain and code are kept; only the description gains the file's path.
    if (!config.ok())
        return Error { config.error().domain, config.error().code, file.string() + ": " + config.error().description };
    return config;
}

const Object* PluginConfig::serviceConfig(std::string_view id) const { return m_plugins.getObject(id); }

// With { "A": { "k": 1 } } under "plugins", "A" and "k" find 1, while an unknown service gives
// null.
const Value* PluginConfig::value(std::string_view id, std::string_view key) const
{
    if (auto* service = serviceConfig(id))
        return service->find(key);
    return nullptr;
}

} // namespace calvento
