#pragma once

// The bridge runtime's cookie setter, and the matching step that gives a
// request the cookies the shared store holds for its URL.

#include "platform/net/CookieStore.h"
#include "platform/net/UrlSession.h"

#include <functional>

namespace calvento {

// Stores the Set-Cookie headers of a response under the response's URL.
// Does nothing without a store.
void setCookies(platform::CookieStore* store, const platform::HttpResponse& response);

// Adds a Cookie header with the store's cookies for the request's URL,
// unless the request already carries one, then hands the request on (at
// once without a store, otherwise from whatever thread the store answers on).
void addCookies(platform::CookieStore* store, platform::UrlRequest request, std::function<void(platform::UrlRequest)> then);

} // namespace calvento
