#pragma once

// The in-app browser: a controller that shows one web page, apart from the
// web layer (its own network session, nothing shared, no bridge), with a
// toolbar holding a Done button. It tells its delegate when the first load
// has ended, whether or not it succeeded, and when the user pressed Done.
// Created on any thread; shown, driven and destroyed on the main thread.

#include "platform/presentation/Presentation.h"

#include <memory>
#include <optional>
#include <string>

namespace calvento::platform {

class InAppBrowser;

class InAppBrowserDelegate {
public:
    virtual ~InAppBrowserDelegate() = default;
    virtual void browserDidCompleteInitialLoad(InAppBrowser& browser, bool succeeded) = 0;
    virtual void browserDidFinish(InAppBrowser& browser) = 0;
};

class InAppBrowser : public ViewController {
public:
    explicit InAppBrowser(std::string url) : m_url(std::move(url)) { }

    // The absolute URL of the first page.
    const std::string& url() const { return m_url; }
    void setDelegate(std::weak_ptr<InAppBrowserDelegate> delegate) { m_delegate = std::move(delegate); }
    void setPreferredBarTintColor(std::optional<Rgba> color) { m_tint = color; }
    const std::optional<Rgba>& preferredBarTintColor() const { return m_tint; }

protected:
    // For the port: the first load ended (later loads are not reported).
    void reportLoadEnded(bool succeeded);
    // For the port: the user pressed Done.
    void reportDone();

private:
    std::string m_url;
    std::weak_ptr<InAppBrowserDelegate> m_delegate;
    std::optional<Rgba> m_tint;
    bool m_loadReported { false };
};

} // namespace calvento::platform
