#pragma once

// The bridge log: developer diagnostics on standard error, one line each,
// with a level. Nothing written here reaches the web layer. Safe from any
// thread; tests install a sink to read it.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace calvento {

enum class LogLevel { Debug, Info, Warn, Error };

std::string_view logLevelName(LogLevel level);

class Log {
public:
    using Sink = std::function<void(LogLevel, std::string_view)>;

    void write(LogLevel level, std::string_view message);
    void debug(std::string_view m) { write(LogLevel::Debug, m); }
    void info(std::string_view m) { write(LogLevel::Info, m); }
    void warn(std::string_view m) { write(LogLevel::Warn, m); }
    void error(std::string_view m) { write(LogLevel::Error, m); }

    // Replaces the standard-error writer; an empty sink restores it.
    void setSink(Sink sink);
    // Lines below this level are dropped (default: Debug, so all pass).
    void setMinimumLevel(LogLevel level);
    // Whether a line of this level would be written: a costly line need not
    // be built when not.
    bool wants(LogLevel level) const { return level >= m_minimum.load(std::memory_order_relaxed); }
    // Whether the bridge writes a debug line for each call and answer
    // (CALVENTO_LOG=debug, --verbose); off by default.
    void setTracing(bool on) { m_tracing.store(on, std::memory_order_relaxed); }
    bool tracing() const { return m_tracing.load(std::memory_order_relaxed) && wants(LogLevel::Debug); }

private:
    std::mutex m_mutex;
    Sink m_sink;
    std::atomic<LogLevel> m_minimum { LogLevel::Debug };
    std::atomic<bool> m_tracing { false };
};

// "⚡️ <identifier> - <message>": how a service signs its own log lines.
std::string serviceLogLine(std::string_view serviceIdentifier, std::string_view message);

} // namespace calvento
