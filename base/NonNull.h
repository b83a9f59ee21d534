#pragma once

// A shared pointer that is never null: the type of a dependency that a class
// cannot do without. Made from a null pointer it stops the program at once,
// naming the missing type and the place that handed it over, so that a port
// which forgets to provide a piece fails at start-up, never later and quietly.

#include "base/SourceLocation.h"

#include <concepts>
#include <memory>
#include <typeinfo>
#include <utility>

namespace calvento {

[[noreturn]] void missingDependency(const std::type_info& type, const SourceLocation& where);

template<typename T>
class NonNull {
public:
    template<typename U>
        requires std::convertible_to<U*, T*>
    NonNull(std::shared_ptr<U> pointer, SourceLocation where = SourceLocation::current())
        : m_pointer(std::move(pointer))
    {
        if (!m_pointer)
            missingDependency(typeid(T), where);
    }
    template<typename U>
        requires std::convertible_to<U*, T*>
    NonNull(const NonNull<U>& other) : m_pointer(other.shared())
    {
    }

    T& operator*() const { return *m_pointer; }
    T* operator->() const { return m_pointer.get(); }
    T* get() const { return m_pointer.get(); }
    const std::shared_ptr<T>& shared() const { return m_pointer; }
    template<typename U>
        requires std::convertible_to<T*, U*>
    operator std::shared_ptr<U>() const
    {
        return m_pointer;
    }

private:
    std::shared_ptr<T> m_pointer;
};

} // namespace calvento
