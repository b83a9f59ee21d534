#pragma once

// Asks the user whether the application may show notifications. The desktop
// port shows a dialog; tests answer from a script. The answer may come on
// any thread, once.

#include <functional>

namespace calvento::platform {

enum class PermissionAnswer { Granted, Denied };

class NotificationPermissionPrompt {
public:
    virtual ~NotificationPermissionPrompt() = default;
    virtual void ask(std::function<void(PermissionAnswer)> answer) = 0;
};

} // namespace calvento::platform
