#pragma once

// Asks the user whether the application may show notifications. The desktop
// port shows a dialog; tests answer from a script. The answer may come on
// any thread, once.

#include <functional>

namespace calvento::platform {

// NotAnswered: the question went away without the user's choice (the
// application quit, its window closed under the dialog): nothing is
// decided, and the next request asks again.
enum class PermissionAnswer { Granted, Denied, NotAnswered };

class NotificationPermissionPrompt {
public:
    virtual ~NotificationPermissionPrompt() = default;
    virtual void ask(std::function<void(PermissionAnswer)> answer) = 0;
};

} // namespace calvento::platform
