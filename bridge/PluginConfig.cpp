#include "bridge/PluginConfig.h"

#include "base/Json.h"

#include <fstream>
#include <sstream>

namespace calvento {

Result<PluginConfig> PluginConfig::parse(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed.ok())
        return Error::make("CONFIG_INVALID", "bridge configuration: " + parsed.error().message);
    auto* root = parsed->asObject();
    if (!root)
        return Error::make("CONFIG_INVALID", "bridge configuration: the top level must be an object");
    if (auto* pluginsValue = root->find("plugins")) {
        auto* plugins = pluginsValue->asObject();
        if (!plugins)
            return Error::make("CONFIG_INVALID", "bridge configuration: \"plugins\" must be an object");
        return PluginConfig(std::move(*plugins));
    }
    return PluginConfig();
}

Result<PluginConfig> PluginConfig::load(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return PluginConfig();
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto config = parse(buffer.str());
    if (!config.ok())
        return Error::make(config.error().code, file.string() + ": " + config.error().message);
    return config;
}

const Object* PluginConfig::serviceConfig(std::string_view id) const { return m_plugins.getObject(id); }

const Value* PluginConfig::value(std::string_view id, std::string_view key) const
{
    if (auto* service = serviceConfig(id))
        return service->find(key);
    return nullptr;
}

} // namespace calvento
