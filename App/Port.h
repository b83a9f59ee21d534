#pragma once

// What a port gives the shell: the one list a new port implements. The shell
// (App/Shell.h) builds everything else itself — the container, the bridge
// and its services, the notification center and its router, the calendar,
// the agent's launch record, the delegates and the scene lifecycle — and
// asks the port for each piece below once, while it assembles itself: the
// queues and the clock first, the rest after prepare(). Everything is called
// on the main thread.
// The port outlives the shell it hands itself to.

#include "bridge/Bridge.h"
#include "base/Result.h"
#include "platform/Clock.h"
#include "platform/Scene.h"
#include "platform/TaskQueue.h"
#include "platform/net/CookieStore.h"
#include "platform/notifications/LocalUserNotificationCenter.h"
#include "platform/notifications/NotificationPermissionPrompt.h"
#include "platform/notifications/NotificationPresenter.h"
#include "platform/presentation/PresentationContext.h"
#include "platform/presentation/View.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace calvento {

class SceneLifecycle;
class Shell;

// The agent that fires the application's notifications while it is not
// running. A port without one gives none (Port::notificationAgent): then
// notifications fire only while the application runs.
class NotificationAgentLink {
public:
    virtual ~NotificationAgentLink() = default;
    // The program the agent starts again for the user's answers, absolute.
    virtual Result<std::filesystem::path> program() = 0;
    // The agent's own program, which its registrations start, absolute.
    virtual Result<std::filesystem::path> agentProgram() = 0;
    // Asks the agent to let go of the application's notification store,
    // which the application then waits for. Main thread.
    virtual void askToRelease(const std::string& bundleIdentifier) = 0;
    // Tells the agent that notifications are pending: it fires them once
    // this process has let the store go. May block.
    virtual void handOver(const std::string& bundleIdentifier) = 0;
    // The same without waiting for it (the agent may have to start first), so
    // that the first schedule is answered at once. Any thread.
    virtual void handOverSoon(const std::string& bundleIdentifier) = 0;
    // For the application's whole run, until stopKeeping(): while `pending`
    // says notifications are pending, the agent waits on the store (told at
    // once, and again should it go away meanwhile).
    virtual void keepWhilePending(const std::string& bundleIdentifier, std::function<bool()> pending) = 0;
    virtual void stopKeeping() = 0;
};

class Port {
public:
    virtual ~Port() = default;

    // The main thread's queue: every shell callback, user-interface step and
    // delegate call runs on it.
    virtual std::shared_ptr<platform::TaskQueue> mainQueue() = 0;
    // Makes the serial queues the bridge gives each service and that the
    // platform's components answer on.
    virtual platform::QueueFactory& queues() = 0;
    // The clock of schedules, download progress and the log.
    virtual std::shared_ptr<platform::Clock> clock() = 0;

    // Called once the shell has its bundle, container, log and web URL
    // mapping (shell.bundle(), shell.container(), ...), before any member
    // below: the port builds its web host and windows' resources here.
    virtual void prepare(Shell& shell) = 0;

    // Where Browser and Share present: the in-app browser, the share sheet
    // (with the clipboard and the URL launcher it offers) over the window.
    virtual std::shared_ptr<platform::PresentationContext> presentationContext() = 0;
    // Asks the user whether the application may show notifications; none:
    // asks are answered "not granted".
    virtual std::shared_ptr<platform::NotificationPermissionPrompt> notificationPermissionPrompt() = 0;
    // Shows delivered notifications (with their sounds, through the port's
    // sound player) and the badge; may be none.
    virtual std::shared_ptr<platform::NotificationPresenter> notificationPresenter() = 0;
    // The notification agent, or none.
    virtual NotificationAgentLink* notificationAgent() = 0;
    // The application's icon as the desktop's notifications name it (a file
    // URI or an icon name), for the agent's launch record; empty: none.
    virtual std::string applicationIcon() = 0;
    // The button of a notification's default action ("Open") in the
    // application's language, for the agent's launch record.
    virtual std::string notificationOpenLabel() = 0;
    // The notification center is built: the presenter may hand the user's
    // responses to it from now on.
    virtual void notificationCenterReady(const std::shared_ptr<platform::LocalUserNotificationCenter>& center) = 0;
    // The web view's cookies, which downloads share.
    virtual std::shared_ptr<platform::CookieStore> cookieStore() = 0;

    // The views the scene delegate builds the window's privacy cover from.
    virtual platform::ViewFactory& views() = 0;
    // The bridge view controller of a new window: it hosts the web layer
    // and is the bridge's web host while its page is shown.
    virtual std::shared_ptr<platform::ContentViewController> makeBridgeViewController(std::shared_ptr<Bridge> bridge) = 0;
    // The one window scene of the process; the windows it makes report
    // their focus, visibility and closing to `lifecycle`.
    virtual std::unique_ptr<platform::WindowScene> makeWindowScene(SceneLifecycle& lifecycle) = 0;
    // Brings the scene's window to the front (a second start, an opened URL).
    virtual void presentWindow() = 0;
};

} // namespace calvento
