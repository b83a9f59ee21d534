#pragma once

// The bridge log: developer diagnostics on standard error, one line each,
// with a level. Nothing written here reaches the web layer. Safe from any
// thread; tests install a sink to read it.

#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace calvento {

enum class LogLevel { Debug, Info, Warn, Error };

std::string_view logLevelName(LogLevel level);

class Log {
public:
    using Sink = std::function<void(LogLevel, std::string_view)>;

    // How long the repeats of a line with a key are collapsed.
    static constexpr std::chrono::seconds kRepeatWindow { 10 };

    Log();
    // Writes to standard error how many repeats are still untold (a sink's
    // owner may be gone by now, so a sink is not called).
    ~Log();

    void write(LogLevel level, std::string_view message);
    // A line that a page or a failing batch can repeat without bound (an
    // unknown method, a refused row): of the lines with one key, the first
    // is written and the others within kRepeatWindow of it are only
    // counted. Once the window is over, the next line of any kind first
    // says "<key> … and 99,999 more in the last 10 s". `key` is a fixed
    // phrase naming the kind of line, never text the page chose.
    void writeCollapsed(LogLevel level, std::string_view key, std::string_view message);
    void debug(std::string_view m) { write(LogLevel::Debug, m); }
    void info(std::string_view m) { write(LogLevel::Info, m); }
    void warn(std::string_view m) { write(LogLevel::Warn, m); }
    void error(std::string_view m) { write(LogLevel::Error, m); }

    // Replaces the standard-error writer; an empty sink restores it.
    void setSink(Sink sink);
    // Lines below this level are dropped (default: Debug, so all pass).
    void setMinimumLevel(LogLevel level);
    // What the repeat windows are timed by (the system clock by default; a
    // virtual clock in tests).
    void setClock(std::shared_ptr<const platform::Clock> clock);
    // Whether a line of this level would be written: a costly line need not
    // be built when not.
    bool wants(LogLevel level) const { return level >= m_minimum.load(std::memory_order_relaxed); }
    // Whether the bridge writes a debug line for each call and answer
    // (CALVENTO_LOG=debug, --verbose); off by default.
    void setTracing(bool on) { m_tracing.store(on, std::memory_order_relaxed); }
    bool tracing() const { return m_tracing.load(std::memory_order_relaxed) && wants(LogLevel::Debug); }

private:
    struct Repeats {
        LogLevel level;
        Date windowEnd;
        uint64_t count { 0 };
    };
    // Mutex held.
    void emit(LogLevel level, std::string_view message);
    void tellEndedRepeats(Date now);
    void tellRepeats(const std::string& key, const Repeats& repeats);

    std::mutex m_mutex;
    Sink m_sink;
    std::shared_ptr<const platform::Clock> m_clock;
    std::unordered_map<std::string, Repeats> m_repeats; // by key, windows still open
    std::optional<Date> m_firstWindowEnd;
    std::atomic<LogLevel> m_minimum { LogLevel::Debug };
    std::atomic<bool> m_tracing { false };
};

// "⚡️ <identifier> - <message>": how a service signs its own log lines.
std::string serviceLogLine(std::string_view serviceIdentifier, std::string_view message);

} // namespace calvento
