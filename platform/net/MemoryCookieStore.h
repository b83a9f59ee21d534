#pragma once

// A cookie store kept in memory, with the usual matching rules (host-only
// and domain cookies, paths, Secure, Max-Age and Expires against the
// injected clock). For tests and for running without a web view.

#include "platform/Clock.h"
#include "platform/net/CookieStore.h"

#include <memory>
#include <mutex>
#include <optional>

namespace calvento::platform {

class MemoryCookieStore final : public CookieStore {
public:
    explicit MemoryCookieStore(std::shared_ptr<Clock> clock) : m_clock(std::move(clock)) { }

    void setCookies(const std::string& url, const std::vector<std::string>& setCookieHeaders) override;
    void cookies(const std::string& url, CookiesHandler done) override;
    // The same, answered directly.
    std::vector<Cookie> cookiesFor(const std::string& url) const;
    size_t size() const;

private:
    struct Entry {
        std::string name, value, domain, path;
        bool hostOnly { true };
        bool secure { false };
        std::optional<Date> expires;
    };

    std::shared_ptr<Clock> m_clock;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace calvento::platform
