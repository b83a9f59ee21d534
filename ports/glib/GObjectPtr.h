#pragma once

// Owning references to GObjects (and GLib's other reference-counted types),
// released when the holder goes away.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace calvento::glib {

template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" return).
    static GObjectPtr adopt(T* object)
    {
        GObjectPtr p;
        p.m_object = object;
        return p;
    }
    // Adds a reference of its own.
    static GObjectPtr retain(T* object)
    {
        if (object)
            g_object_ref(object);
        return adopt(object);
    }
    GObjectPtr(const GObjectPtr& other) : m_object(other.m_object)
    {
        if (m_object)
            g_object_ref(m_object);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) { }
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr()
    {
        if (m_object)
            g_object_unref(m_object);
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void reset() { *this = GObjectPtr(); }

private:
    T* m_object { nullptr };
};

// g_free for strings and buffers GLib hands over.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
// A string or buffer GLib hands over ("transfer full").
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GVariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
// A GVariant reference of our own (a call's reply, a sunk floating value).
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// The error a GLib call reports through its GError** parameter, freed with
// the holder: `GErrorPtr error; f(..., error.out());`.
class GErrorPtr {
public:
    GErrorPtr() = default;
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr() { reset(); }

    // For the call to fill in; drops what the holder had.
    GError** out()
    {
        reset();
        return &m_error;
    }
    GError* get() const { return m_error; }
    GError* operator->() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    // The error's message, or `otherwise` when there is none.
    const char* message(const char* otherwise = "unknown error") const { return m_error ? m_error->message : otherwise; }
    void reset()
    {
        if (m_error)
            g_error_free(std::exchange(m_error, nullptr));
    }

private:
    GError* m_error { nullptr };
};

} // namespace calvento::glib
