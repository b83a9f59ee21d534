#pragma once

// Owning references to GObjects (and GLib's other reference-counted types),
// released when the holder goes away.

#include <glib-object.h>
#include <glib.h>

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

} // namespace calvento::glib
