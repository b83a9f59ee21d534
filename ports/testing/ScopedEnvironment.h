/*
 * Changes process-wide environment variables and undoes the changes on destruction. Each set() or
 * clear() first records the current value, so the saved list is an undo log.
 */
#pragma once

// Sets or clears environment variables for one test, and puts them back.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace calvento::testing {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        // Newest first, so repeated changes unwind: from "a", setting "b" then "c" saves "a" and
        // "b", and restoring ends on "a".
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
    }

    void set(const std::string& name, const std::string& value)
    {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void clear(const std::string& name)
    {
        save(name);
        unsetenv(name.c_str());
    }

private:
    void save(const std::string& name)
    {
        // Copied because a later setenv may invalidate the pointer; nullopt marks a variable that
        // was unset, not empty.
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace calvento::testing
