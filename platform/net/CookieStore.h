#pragma once

// The cookie jar that HTTP calls made by the services share with the web
// view's own network session: cookies set by a download's response are sent
// with the web layer's later requests, and the other way round. The desktop
// port keeps them in the web view's session; tests use MemoryCookieStore.

#include <functional>
#include <string>
#include <vector>

namespace calvento::platform {

struct Cookie {
    std::string name;
    std::string value;
    friend bool operator==(const Cookie&, const Cookie&) = default;
};

class CookieStore {
public:
    virtual ~CookieStore() = default;

    // Stores the cookies of the Set-Cookie header values of a response from
    // url. Safe from any thread; stored in the order of the calls.
    virtual void setCookies(const std::string& url, const std::vector<std::string>& setCookieHeaders) = 0;

    // The cookies a request to url sends, given to done (on any thread).
    using CookiesHandler = std::function<void(std::vector<Cookie>)>;
    virtual void cookies(const std::string& url, CookiesHandler done) = 0;
};

// "a=1; b=2": the Cookie request header for these cookies.
std::string cookieHeader(const std::vector<Cookie>& cookies);

} // namespace calvento::platform
