/*
 * Writes log lines to the sink or standard error and folds repeats of keyed lines into a count.
 * Both writers take the mutex, drop lines below the minimum level and report ended windows before
 * their own line. No timer runs, so a count waits for a later line that passes the level check, or
 * for the destructor. The sink is called with the mutex held and must not call back into the same
 * log's writers or setters.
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

namespace {

// Keys are fixed phrases, so few; past this many, lines are written as they come.
constexpr size_t kMaxRepeatKeys = 64;

// 99999 -> "99,999".
std::string withThousands(uint64_t n)
{
    auto digits = std::to_string(n);
    std::string out;
    // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one with six
    // left and one with three left, "1,234,567". Testing i keeps 123 from starting with a comma.
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

Log::Log() : m_clock(std::make_shared<platform::SystemClock>()) { }

Log::~Log()
{
    std::lock_guard lock(m_mutex);
    m_sink = nullptr;
    for (auto& [key, repeats] : m_repeats)
        tellRepeats(key, repeats);
}

void Log::write(LogLevel level, std::string_view message)
{
    std::lock_guard lock(m_mutex);
    if (level < m_minimum)
        return;
    // Without an open window the clock is not even asked.
    if (m_firstWindowEnd)
        tellEndedRepeats(m_clock->now());
    emit(level, message);
}

void Log::writeCollapsed(LogLevel level, std::string_view key, std::string_view message)
{
    std::lock_guard lock(m_mutex);
    if (level < m_minimum)
        return;
    auto now = m_clock->now();
    tellEndedRepeats(now);
    // Ended windows were erased just above, so a key found here is still within its window. The
    // first line is not counted: five lines in a window end as "and 4 more".
    if (auto open = m_repeats.find(std::string(key)); open != m_repeats.end()) {
        ++open->second.count;
        return;
    }
    if (m_repeats.size() < kMaxRepeatKeys) {
        Date end { now.time + std::chrono::duration_cast<Date::Clock::duration>(kRepeatWindow) };
        m_repeats.emplace(std::string(key), Repeats { level, end, 0 });
        if (!m_firstWindowEnd || end < *m_firstWindowEnd)
            m_firstWindowEnd = end;
    }
    emit(level, message);
}

void Log::tellEndedRepeats(Date now)
{
    if (!m_firstWindowEnd || now < *m_firstWindowEnd)
        return;
    // The earliest end is worked out again from the windows that survive the loop; as long as it
    // lies ahead, the check above spares the scan.
    m_firstWindowEnd.reset();
    for (auto it = m_repeats.begin(); it != m_repeats.end();) {
        if (it->second.windowEnd <= now) {
            tellRepeats(it->first, it->second);
            it = m_repeats.erase(it);
            continue;
        }
        if (!m_firstWindowEnd || it->second.windowEnd < *m_firstWindowEnd)
            m_firstWindowEnd = it->second.windowEnd;
        ++it;
    }
}

void Log::tellRepeats(const std::string& key, const Repeats& repeats)
{
    if (!repeats.count)
        return;
    // Takes the level of the window's first line and goes straight to emit(), so a minimum raised
    // since then does not hold it back.
    emit(repeats.level, key + " \u2026 and " + withThousands(repeats.count) + " more in the last "
        + std::to_string(kRepeatWindow.count()) + " s");
}

void Log::emit(LogLevel level, std::string_view message)
{
    if (m_sink) {
        m_sink(level, message);
        return;
    }
    std::string line = "calvento[" + std::string(logLevelName(level)) + "] ";
    line += message;
    line += '\n';
    // The length is passed along, so a null byte in the message does not cut the line short.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void Log::setSink(Sink sink)
{
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void Log::setClock(std::shared_ptr<const platform::Clock> clock)
{
    std::lock_guard lock(m_mutex);
    // A null clock is ignored, because the writers use m_clock without a check.
    if (clock)
        m_clock = std::move(clock);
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
