#pragma once

// One result type for everything fallible: a value, or an Error. Services
// turn errors into rejections in one place.

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace calvento {

// What went wrong, as the failing party tells it: its domain (who failed:
// "posix", "sqlite", "json", a GLib error domain, a service), the number of
// the failure in that domain (errno, an SQLite result code, a GError code; 0
// where the domain numbers nothing) and a description for people. A service
// answers with the wire code and message of its own error table and may
// attach an Error as the rejection's cause.
struct Error {
    std::string domain;
    int64_t code { 0 };
    std::string description;

    friend bool operator==(const Error&, const Error&) = default;
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) { }
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) { }

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_data); }
    const T& value() const& { assert(ok()); return std::get<0>(m_data); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& { assert(!ok()); return std::get<1>(m_data); }
    Error&& error() && { assert(!ok()); return std::get<1>(std::move(m_data)); }

private:
    std::variant<T, Error> m_data;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) { }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { assert(!ok()); return *m_error; }
    Error&& error() && { assert(!ok()); return std::move(*m_error); }

private:
    std::optional<Error> m_error;
};

} // namespace calvento

// Evaluates a Result; on error returns it from the enclosing function, else
// yields the value. Uses a statement expression (GCC and Clang).
#define CALVENTO_TRY(expr)                               \
    ({                                                   \
        auto _calvento_result = (expr);                  \
        if (!_calvento_result.ok())                      \
            return std::move(_calvento_result).error();  \
        std::move(_calvento_result).value();             \
    })

#define CALVENTO_TRY_VOID(expr)                          \
    do {                                                 \
        auto _calvento_result = (expr);                  \
        if (!_calvento_result.ok())                      \
            return std::move(_calvento_result).error();  \
    } while (0)
