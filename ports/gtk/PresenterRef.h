#pragma once

// Owning references for what the presenter, the browser and the share sheet
// keep of GObject: a strong reference released on destruction.

#include <glib-object.h>

#include <utility>

namespace calvento::gtk {

template<typename T>
class PresenterRef {
public:
    PresenterRef() = default;
    // Takes ownership of a full reference.
    static PresenterRef adopt(T* object)
    {
        PresenterRef r;
        r.m_object = object;
        return r;
    }
    // Adds a reference, sinking a floating one (a new widget).
    static PresenterRef retain(T* object)
    {
        PresenterRef r;
        r.m_object = object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr;
        return r;
    }
    ~PresenterRef() { reset(); }
    PresenterRef(PresenterRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) { }
    PresenterRef& operator=(PresenterRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    PresenterRef(const PresenterRef&) = delete;
    PresenterRef& operator=(const PresenterRef&) = delete;

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void reset()
    {
        if (m_object)
            g_object_unref(std::exchange(m_object, nullptr));
    }

private:
    T* m_object { nullptr };
};

} // namespace calvento::gtk
