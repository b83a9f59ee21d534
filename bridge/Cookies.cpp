/*
 * Moves cookies between the store and HTTP messages: a response's headers go in, and a request is
 * passed by value through a continuation that resumes once the store has answered.
 */
#include "bridge/Cookies.h"

#include <algorithm>
#include <cctype>

namespace calvento {

namespace {

bool isCookieHeader(std::string_view name)
{
    return name.size() == 6 && std::equal(name.begin(), name.end(), "cookie", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

} // namespace

void setCookies(platform::CookieStore* store, const platform::HttpResponse& response)
{
    if (!store)
        return;
    auto headers = response.values("Set-Cookie");
    if (!headers.empty())
        store->setCookies(response.url, headers);
}

void addCookies(platform::CookieStore* store, platform::UrlRequest request, std::function<void(platform::UrlRequest)> then)
{
    bool has = std::any_of(request.headers.begin(), request.headers.end(), [](auto& h) { return isCookieHeader(h.first); });
    // A Cookie header set by the caller wins, so the store is not even asked.
    if (!store || has)
        return then(std::move(request));
    // Copied out first, because the call below moves the request into the lambda while it also
    // needs the URL.
    auto url = request.url;
    // Mutable, since the captured request is extended and then moved out.
    store->cookies(url, [request = std::move(request), then = std::move(then)](std::vector<platform::Cookie> cookies) mutable {
        if (!cookies.empty())
            request.headers.emplace_back("Cookie", platform::cookieHeader(cookies));
        then(std::move(request));
    });
}

} // namespace calvento
