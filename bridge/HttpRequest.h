#pragma once

// The bridge runtime's HTTP request builder and request object, shared by
// every native HTTP call so that URL parameters, headers, bodies and
// cookies are treated the same way everywhere. The builder makes the URL
// and method; the request adds headers, the timeout and the body, and
// yields the platform request that a URL session sends.

#include "base/Result.h"
#include "base/Value.h"
#include "platform/net/UrlSession.h"

#include <optional>
#include <string>
#include <string_view>

namespace calvento {

// How URL parameters are written into the query.
enum class ParamEncoding { PercentEncode, AsGiven };

class HttpRequest;

class HttpRequestBuilder {
public:
    // Accepts only an absolute http or https URL; anything else fails with
    // the URL session's bad-URL error.
    Result<void> setUrl(std::string_view text);
    // Passed on unchanged.
    void setMethod(std::string method);
    // Adds the parameters to the URL's query in the object's order: a value
    // of another type than string is written as text, an array as the key
    // repeated once per element.
    void setUrlParams(const Object& params, ParamEncoding encoding);
    HttpRequest build() const;

private:
    std::string m_url;
    std::string m_method { "GET" };
};

class HttpRequest {
public:
    // Header values of another type than string are written as text; a
    // header that could not be sent safely (a line break in its value, a
    // name that is not a token) is left out.
    void setHeaders(const Object& headers);
    void setTimeout(double seconds);
    // A string body goes as it is, any other value as JSON. Without a
    // content type none is sent (a caller's own Content-Type header stays).
    void setBody(const Value& data, std::optional<std::string> contentType = std::nullopt);
    bool hasHeader(std::string_view name) const;
    void addHeader(std::string name, std::string value);

    const platform::UrlRequest& urlRequest() const { return m_request; }

private:
    friend class HttpRequestBuilder;
    platform::UrlRequest m_request;
};

// A value as header or parameter text: strings as they are, numbers and
// booleans as JSON writes them, dates as ISO text, arrays and objects as JSON.
std::string valueAsText(const Value& value);

} // namespace calvento
