/*
 * Turns a caller's values into a platform request in two stages. The builder settles URL and
 * method, and setUrl() has to succeed before setUrlParams(), which quietly does nothing while the
 * URL is empty. build() copies both into an HttpRequest, whose headers, timeout and body are
 * filled in afterwards. Each header goes through addHeader(), so its checks and its rule of one
 * entry per name hold for setHeaders() and setBody() as well.
 */
#include "bridge/HttpRequest.h"

#include "base/Json.h"
#include "platform/net/Url.h"

#include <algorithm>
#include <cmath>
#include <cctype>

namespace calvento {

namespace {

// An empty name fails too. The loop variable is unsigned because std::isalnum is undefined for
// negative char values.
bool isToken(std::string_view s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos))
            return false;
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

// Strings and lone dates skip the JSON writer and so come out without quotes; dates nested in an
// array or object are turned into text before it runs.
std::string valueAsText(const Value& value)
{
    if (auto* s = value.asString())
        return *s;
    if (auto d = value.asDate())
        return d->toIsoString();
    return json::serialize(value.withDatesAsText());
}

Result<void> HttpRequestBuilder::setUrl(std::string_view text)
{
    auto url = platform::Url::fromString(text);
    if (!url || !url->hasAuthority() || (url->scheme() != "http" && url->scheme() != "https"))
    {
        return platform::UrlError::make(platform::UrlError::Kind::BadUrl);
    }
    // Set only on success, so a refused URL leaves the earlier one in place.
    m_url = url->absoluteString();
    return {};
}

void HttpRequestBuilder::setMethod(std::string method) { m_method = std::move(method); }

void HttpRequestBuilder::setUrlParams(const Object& params, ParamEncoding encoding)
{
    if (params.empty() || m_url.empty())
        return;
    // With AsGiven the text goes in raw, so the caller must already have escaped any "&", "=" or
    // "#" that belongs to a key or value.
    auto write = [&](std::string_view text) {
        return encoding == ParamEncoding::PercentEncode ? platform::Url::encodeQueryComponent(text) : std::string(text);
    };
    std::string query;
    auto add = [&](const std::string& key, const Value& value) {
        if (!query.empty())
            query += '&';
        query += write(key);
        query += '=';
        query += write(valueAsText(value));
    };
    for (auto& [key, value] : params) {
        if (auto* items = value.asArray()) {
            for (auto& item : *items)
                add(key, item);
        } else {
            add(key, value);
        }
    }
    // The parameters go after any query the URL already has, before its fragment.
    auto hash = m_url.find('#');
    // The fragment is cut off first, as a query appended behind "#" would belong to it. Adding y=2
    // to "/p?x=1#top" gives "/p?x=1&y=2#top", and a second call appends to the result of the
    // first.
    std::string fragment = hash == std::string::npos ? "" : m_url.substr(hash);
    std::string base = m_url.substr(0, hash);
    auto mark = base.find('?');
    if (mark == std::string::npos)
        base += '?';
    else if (base.back() != '?' && base.back() != '&')
        base += '&';
    m_url = base + query + fragment;
}

HttpRequest HttpRequestBuilder::build() const
{
    HttpRequest request;
    request.m_request.url = m_url;
    request.m_request.method = m_method;
    return request;
}

void HttpRequest::setHeaders(const Object& headers)
{
    for (auto& [name, value] : headers) {
        std::string text;
        // ["a", "b"] becomes "a, b", and an empty array gives a header with an empty value.
        if (auto* items = value.asArray()) {
            for (auto& item : *items) {
                if (!text.empty())
                    text += ", ";
                text += valueAsText(item);
            }
        } else {
            text = valueAsText(value);
        }
        addHeader(name, std::move(text));
    }
}

void HttpRequest::addHeader(std::string name, std::string value)
{
    // A line break would start a header (or a request) of its own.
    if (!isToken(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return;
    // A match in any letter case replaces the value but keeps the position and spelling of the
    // first entry, so setBody() with a content type overrides a Content-Type set earlier.
    for (auto& [n, v] : m_request.headers)
        if (equalsIgnoringCase(n, name)) {
            v = std::move(value);
            return;
        }
    m_request.headers.emplace_back(std::move(name), std::move(value));
}

bool HttpRequest::hasHeader(std::string_view name) const
{
    for (auto& [n, v] : m_request.headers)
        if (equalsIgnoringCase(n, name))
            return true;
    return false;
}

void HttpRequest::setTimeout(double seconds)
{
    // A negative or non-numeric timeout means the default; a huge one is capped at a day.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 600;
    // NaN and infinity have become 600 by now, which std::llround needs to give a defined result;
    // 1.5 turns into 1500 ms and 0 stays 0.
    seconds = std::min(seconds, 24.0 * 3600);
    m_request.timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
}

void HttpRequest::setBody(const Value& data, std::optional<std::string> contentType)
{
    if (auto* s = data.asString())
        m_request.body = *s;
    else
        m_request.body = json::serialize(data.withDatesAsText());
    if (contentType)
        addHeader("Content-Type", std::move(*contentType));
}

} // namespace calvento
