/*
 * Keeps a service's method table and forwards its requests to the bridge it is attached to. The
 * bridge is held weakly and locked for each use, so a service neither keeps it alive nor needs to
 * know whether it still exists.
 */
#include "bridge/Service.h"

namespace calvento {

namespace {
// Built on first use and kept until the program ends, so the reference log() returns stays valid.
Log& fallbackLog()
{
    static Log log;
    return log;
}
} // namespace

Service::Service(std::string identifier) : m_identifier(std::move(identifier)) { }

Service::~Service() = default;

// The pointer leads into m_methods, and a later addMethod may move the table and leave it
// dangling.
const Service::Method* Service::findMethod(std::string_view name) const
{
    for (auto& m : m_methods)
        if (m.name == name)
            return &m;
    return nullptr;
}

void Service::addMethod(std::string name, ReturnKind kind, Handler handler)
{
    m_methods.push_back(Method { std::move(name), kind, std::move(handler), {}, {} });
}

// The method must be registered already; an unknown name changes nothing and is not reported.
void Service::setQuickHandler(std::string_view name, QuickHandler quick)
{
    for (auto& m : m_methods)
        if (m.name == name)
            m.quick = std::move(quick);
}

void Service::setLargeStringOption(std::string_view name, std::string key)
{
    for (auto& m : m_methods)
        if (m.name == name)
            m.largeString = key;
}

void Service::notifyListeners(std::string_view event, std::optional<Object> data, Retain retain)
{
    if (auto b = m_bridge.lock())
        b->notifyListeners(m_identifier, event, std::move(data), retain);
}

const Value* Service::config(std::string_view key) const
{
    if (auto b = m_bridge.lock())
        return b->config().value(m_identifier, key);
    return nullptr;
}

Log& Service::log() const
{
    // The bridge's log outlives the services it owns; a detached service
    // (in a unit test) writes to standard error.
    if (auto b = m_bridge.lock())
        return b->log();
    return fallbackLog();
}

void Service::logLine(std::string_view message, LogLevel level) const { log().write(level, serviceLogLine(m_identifier, message)); }

} // namespace calvento
