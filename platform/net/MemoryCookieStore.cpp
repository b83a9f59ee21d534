/*
 * Keeps cookies in one list guarded by a mutex. Storing splits each Set-Cookie value into a name,
 * a value and attributes, checks it against the URL it came from, and replaces the entry with the
 * same name, domain and path. Looking up filters the list by expiry, host, path and Secure, then
 * orders the matches. Both sides use the same URL splitting and the same domain rule, and both
 * take the time from the injected clock.
 */
#include "platform/net/MemoryCookieStore.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>

namespace calvento::platform {

namespace {

struct UrlParts {
    bool secure { false };
    std::string host;
    std::string path;
};

std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::optional<UrlParts> partsOf(const std::string& url)
{
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    // The flag lets URLs with schemes that libcurl has no support for parse as well; they count as
    // not secure.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto get = [&](CURLUPart part) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(u.get(), part, &text, 0) != CURLUE_OK || !text)
            return std::nullopt;
        std::string out = text;
        // The text belongs to libcurl's allocator, so it is copied and then given back through
        // curl_free.
        curl_free(text);
        return out;
    };
    auto scheme = get(CURLUPART_SCHEME), host = get(CURLUPART_HOST);
    if (!scheme || !host)
        return std::nullopt;
    UrlParts parts;
    parts.secure = lower(*scheme) == "https";
    parts.host = lower(*host);
    auto path = get(CURLUPART_PATH);
    parts.path = path && path->starts_with('/') ? std::move(*path) : std::string(1, '/');
    return parts;
}

bool domainMatches(const std::string& host, const std::string& domain)
{
    if (host == domain)
        return true;
    // The character before the suffix must be a dot: "a.example.com" matches "example.com", while
    // "badexample.com" does not.
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(const std::string& requestPath, const std::string& cookiePath)
{
    if (requestPath == cookiePath)
        return true;
    if (!requestPath.starts_with(cookiePath))
        return false;
    // The prefix must end at a path boundary: "/docs" covers "/docs/a" but not "/docsets". The
    // index is in range because the request path is longer than an unequal prefix of it.
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The directory of the request path without its last slash: "/a/b" gives "/a", while "/a" gives
// "/". The result is never empty, which pathMatches relies on when it calls back().
std::string defaultPath(const std::string& requestPath)
{
    auto slash = requestPath.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : requestPath.substr(0, slash);
}

// The date form of the Expires attribute: "Wed, 21 Oct 2026 07:28:00 GMT".
std::optional<Date> parseHttpDate(std::string_view text)
{
    std::string s(trim(text));
    std::tm tm {};
    for (const char* format : { "%a, %d %b %Y %H:%M:%S", "%a, %d-%b-%Y %H:%M:%S", "%a, %d-%b-%y %H:%M:%S" })
        if (strptime(s.c_str(), format, &tm)) {
            return Date::fromSeconds(double(timegm(&tm)));
        }
    return std::nullopt;
}

} // namespace

std::string cookieHeader(const std::vector<Cookie>& cookies)
{
    std::string out;
    for (auto& c : cookies) {
        if (!out.empty())
            out += "; ";
        out.append(c.name).append("=").append(c.value);
    }
    return out;
}

void MemoryCookieStore::setCookies(const std::string& url, const std::vector<std::string>& setCookieHeaders)
{
    auto parts = partsOf(url);
    if (!parts)
        return;
    // Read once, so that the cookies of one response are all measured from the same moment.
    auto now = m_clock->now();
    std::lock_guard lock(m_mutex);
    for (auto& header : setCookieHeaders) {
        std::string_view rest = header;
        auto semi = rest.find(';');
        std::string_view pair = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        auto eq = pair.find('=');
        // A header without "=" or with an empty name is skipped; the remaining headers are still
        // stored.
        if (eq == std::string_view::npos || trim(pair.substr(0, eq)).empty())
            continue;
        Entry e;
        e.name = std::string(trim(pair.substr(0, eq)));
        e.value = std::string(trim(pair.substr(eq + 1)));
        e.domain = parts->host;
        e.path = defaultPath(parts->path);
        bool rejected = false;
        std::optional<Date> maxAge;
        while (!rest.empty()) {
            semi = rest.find(';');
            std::string_view attr = rest.substr(0, semi);
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            auto aeq = attr.find('=');
            auto key = lower(trim(attr.substr(0, aeq)));
            auto value = aeq == std::string_view::npos ? std::string_view() : trim(attr.substr(aeq + 1));
            if (key == "domain" && !value.empty()) {
                auto domain = lower(value.front() == '.' ? value.substr(1) : value);
                // A site may set cookies for its own host or a parent domain only. The flag is
                // kept until the attributes are read, and then the whole cookie is dropped.
                if (!domainMatches(parts->host, domain))
                    rejected = true;
                e.domain = domain;
                e.hostOnly = false;
            } else if (key == "path" && !value.empty() && value.front() == '/') {
                e.path = std::string(value);
            } else if (key == "secure") {
                e.secure = true;
            } else if (key == "max-age") {
                try {
                    long long seconds = std::stoll(std::string(value));
                    // Zero or a negative age becomes 1970, a time already past, which is how a
                    // server asks for a cookie to be deleted.
                    maxAge = Date::fromSeconds(seconds <= 0 ? 0 : now.secondsSince1970() + double(seconds));
                } catch (...) {
                }
            } else if (key == "expires") {
                if (auto d = parseHttpDate(value))
                    e.expires = d;
            }
        }
        // Applied after the loop so that the order of the two attributes in the header makes no
        // difference.
        if (maxAge)
            e.expires = maxAge; // Max-Age wins over Expires
        if (rejected || (e.secure && !parts->secure))
            continue;
        // The old entry goes first, even when the new one has already expired; the expired one is
        // then not added, and that completes a deletion.
        std::erase_if(m_entries, [&](const Entry& o) { return o.name == e.name && o.domain == e.domain && o.path == e.path; });
        if (!e.expires || *e.expires > now)
            m_entries.push_back(std::move(e));
    }
}

std::vector<Cookie> MemoryCookieStore::cookiesFor(const std::string& url) const
{
    std::vector<Cookie> out;
    auto parts = partsOf(url);
    if (!parts)
        return out;
    auto now = m_clock->now();
    std::lock_guard lock(m_mutex);
    // These pointers lead into m_entries, so the lock has to be held until the values are copied
    // out below.
    std::vector<const Entry*> matching;
    for (auto& e : m_entries) {
        if (e.expires && *e.expires <= now)
            continue;
        // A host-only cookie needs the exact host; one stored with a Domain attribute also goes to
        // the hosts below that domain.
        if (e.hostOnly ? parts->host != e.domain : !domainMatches(parts->host, e.domain))
            continue;
        if (!pathMatches(parts->path, e.path) || (e.secure && !parts->secure))
            continue;
        matching.push_back(&e);
    }
    // Longer paths first; otherwise in the order they were stored.
    std::stable_sort(matching.begin(), matching.end(), [](auto* a, auto* b) { return a->path.size() > b->path.size(); });
    for (auto* e : matching)
        out.push_back(Cookie { e->name, e->value });
    return out;
}

// The handler runs before this returns, on the calling thread. The lock is already released by
// then, so the handler may call the store again.
void MemoryCookieStore::cookies(const std::string& url, CookiesHandler done) { done(cookiesFor(url)); }

size_t MemoryCookieStore::size() const
{
    std::lock_guard lock(m_mutex);
    // Expired entries count too, since lookups pass over them without removing them.
    return m_entries.size();
}

} // namespace calvento::platform
