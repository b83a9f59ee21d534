#pragma once

// The testing port's window scene: it connects one in-memory window scene to a
// scene lifecycle and plays the window's life the way a desktop would report
// it (focus gained and lost, minimised and restored, closed).

#include "App/SceneLifecycle.h"
#include "ports/testing/MemoryViews.h"

namespace calvento::testing {

class SceneDriver {
public:
    explicit SceneDriver(SceneLifecycle& lifecycle) : m_lifecycle(lifecycle) { }

    void connect(platform::ConnectionOptions options = {})
    {
        m_lifecycle.connect([] { return std::make_unique<MemoryWindowScene>(); }, std::move(options));
    }
    void focus() { m_lifecycle.windowActiveChanged(true); }
    void unfocus() { m_lifecycle.windowActiveChanged(false); }
    void minimise() { m_lifecycle.windowHiddenChanged(true); }
    void restore() { m_lifecycle.windowHiddenChanged(false); }
    void close() { m_lifecycle.windowCloseRequested(); }

private:
    SceneLifecycle& m_lifecycle;
};

} // namespace calvento::testing
