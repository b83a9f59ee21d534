/*
 * Filters, formats and writes log lines. One mutex covers the level check and the output, so lines
 * from different threads do not mix and a sink is not replaced while it runs.
 */
#include "bridge/Log.h"

#include <cstdio>

namespace calvento {

std::string_view logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
    }
    return "info";
}

void Log::write(LogLevel level, std::string_view message)
{
    std::lock_guard lock(m_mutex);
    if (level < m_minimum)
        return;
    if (m_sink) {
        // Runs with the mutex held, so a sink must not write to this log or change its settings:
        // the lock is not recursive.
        m_sink(level, message);
        return;
    }
    // Assembled in full so that one fwrite call emits the whole line.
    std::string line = "calvento[" + std::string(logLevelName(level)) + "] ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void Log::setSink(Sink sink)
{
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void Log::setMinimumLevel(LogLevel level)
{
    std::lock_guard lock(m_mutex);
    m_minimum = level;
}

std::string serviceLogLine(std::string_view serviceIdentifier, std::string_view message)
{
    std::string line = "\u26A1\uFE0F ";
    line += serviceIdentifier;
    line += " - ";
    line += message;
    return line;
}

} // namespace calvento
