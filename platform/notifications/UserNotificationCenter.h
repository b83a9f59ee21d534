#pragma once

// The device's notification center as services see it: pending requests by
// identifier (an equal identifier replaces), delivered notifications in
// delivery order, categories replaced as a set, the authorization state, the
// badge count and a delegate that is asked what to present in the
// foreground and told of the user's responses. Every completion arrives on
// the center's own queue, never on the main thread. Every method is safe
// from any thread.

#include "base/Result.h"
#include "base/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace calvento::platform {

enum class AuthorizationStatus { NotDetermined = 0, Denied = 1, Authorized = 2, Provisional = 3, Ephemeral = 4 };
enum class NotificationSetting { NotSupported = 0, Disabled = 1, Enabled = 2 };
enum class InterruptionLevel { Passive = 0, Active = 1, TimeSensitive = 2, Critical = 3 };

// Option sets, as raw bit values.
namespace AuthorizationOption {
inline constexpr uint32_t Badge = 1, Sound = 2, Alert = 4, Provisional = 64;
}
namespace PresentationOption {
inline constexpr uint32_t Badge = 1, Sound = 2, Alert = 4, List = 8, Banner = 16;
inline constexpr uint32_t All = Badge | Sound | List | Banner; // 27
}
namespace ActionOption {
inline constexpr uint32_t AuthenticationRequired = 1, Destructive = 2, Foreground = 4;
}
namespace CategoryOption {
inline constexpr uint32_t CustomDismissAction = 1, AllowInCarPlay = 2, HiddenPreviewsShowTitle = 4,
                          HiddenPreviewsShowSubtitle = 8;
}

// The action identifiers a response carries when the user opened the
// notification itself or dismissed it.
inline constexpr std::string_view kDefaultActionIdentifier = "calvento.notification.default-action";
inline constexpr std::string_view kDismissActionIdentifier = "calvento.notification.dismiss-action";

// The domain of the failures the center reports itself, and their numbers there.
inline constexpr std::string_view kNotificationErrorDomain = "calvento.notifications";
enum class NotificationFailure : int64_t { NotStored = 1, InvalidTrigger = 2, StoreUnreadable = 3 };
inline Error notificationError(NotificationFailure failure, std::string description)
{
    return Error { std::string(kNotificationErrorDomain), int64_t(failure), std::move(description) };
}

struct NotificationSound {
    std::string name; // a file name the platform looks up; resolved by the presenter
    friend bool operator==(const NotificationSound&, const NotificationSound&) = default;
};

struct NotificationAttachment {
    std::string identifier;
    std::string fileUrl; // a local "file" URL
    std::vector<std::pair<std::string, std::string>> options;
    friend bool operator==(const NotificationAttachment&, const NotificationAttachment&) = default;
};

struct NotificationContent {
    std::string title;
    std::string body;
    Object userInfo; // dates stay dates
    std::string categoryIdentifier;
    std::string threadIdentifier;
    double relevanceScore { 0 };
    InterruptionLevel interruptionLevel { InterruptionLevel::Active };
    std::optional<NotificationSound> sound;
    std::optional<int64_t> badge;
    std::vector<NotificationAttachment> attachments;
    friend bool operator==(const NotificationContent&, const NotificationContent&) = default;
};

// Calendar fields to match; absent fields match anything. weekday: 1 is Sunday.
struct DateComponents {
    std::optional<int64_t> year {}, month {}, day {}, hour {}, minute {}, second {}, weekday {};
    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

struct TimeIntervalTrigger {
    double seconds { 0 };
    bool repeats { false };
    // Set when the interval was measured to a date (an `at` schedule): the
    // first fire is that date exactly, not `seconds` after the center gets
    // the request, so time spent on the way does not move it. Repeats then
    // follow every `seconds` from it.
    std::optional<Date> firstDate {};
    friend bool operator==(const TimeIntervalTrigger&, const TimeIntervalTrigger&) = default;
};

struct CalendarTrigger {
    DateComponents components;
    bool repeats { false };
    friend bool operator==(const CalendarTrigger&, const CalendarTrigger&) = default;
};

using NotificationTrigger = std::variant<TimeIntervalTrigger, CalendarTrigger>;

struct NotificationRequest {
    std::string identifier;
    NotificationContent content;
    std::optional<NotificationTrigger> trigger; // none: shown at once
    friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

struct DeliveredNotification {
    NotificationRequest request;
    Date date;
    friend bool operator==(const DeliveredNotification&, const DeliveredNotification&) = default;
};

enum class ActionKind { Plain, TextInput };

struct NotificationAction {
    std::string identifier {};
    std::string title {};
    uint32_t options { 0 }; // ActionOption bits
    ActionKind kind { ActionKind::Plain };
    // Text input only; no button title means the platform's default send
    // button and placeholder.
    std::optional<std::string> textInputButtonTitle {};
    std::string textInputPlaceholder {};
    friend bool operator==(const NotificationAction&, const NotificationAction&) = default;
};

struct NotificationCategory {
    std::string identifier {};
    std::vector<NotificationAction> actions {};
    std::vector<std::string> intentIdentifiers {};
    std::string hiddenPreviewsBodyPlaceholder {};
    uint32_t options { 0 }; // CategoryOption bits
    friend bool operator==(const NotificationCategory&, const NotificationCategory&) = default;
};

struct NotificationSettings {
    AuthorizationStatus authorizationStatus { AuthorizationStatus::NotDetermined };
    NotificationSetting notificationCenterSetting { NotificationSetting::Enabled };
};

struct NotificationResponse {
    DeliveredNotification notification;
    std::string actionIdentifier;
    std::optional<std::string> userText; // set for text input responses only
};

// Asked what to present for a notification that arrives while the
// application is active, and told of every response of the user. Called on
// the main thread; each completion must be called once, from any thread.
class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    virtual void willPresent(const DeliveredNotification& notification, std::function<void(uint32_t presentationOptions)> completion) = 0;
    virtual void didReceive(const NotificationResponse& response, std::function<void()> completion) = 0;
};

class UserNotificationCenter {
public:
    using ErrorCompletion = std::function<void(std::optional<Error>)>;

    virtual ~UserNotificationCenter() = default;

    virtual void getNotificationSettings(std::function<void(NotificationSettings)> completion) = 0;
    // Asks the user when the status is not determined; otherwise answers at
    // once whether notifications are allowed.
    virtual void requestAuthorization(uint32_t options, std::function<void(bool granted, std::optional<Error>)> completion) = 0;

    // Replaces a pending request with the same identifier.
    virtual void add(NotificationRequest request, ErrorCompletion completion = {}) = 0;
    // What add does for each request, in order, as one change: one
    // completion once all of them are stored, with each request's error or
    // none, in the requests' order.
    using ErrorsCompletion = std::function<void(std::vector<std::optional<Error>>)>;
    virtual void addAll(std::vector<NotificationRequest> requests, ErrorsCompletion completion = {}) = 0;
    virtual void getPendingNotificationRequests(std::function<void(std::vector<NotificationRequest>)> completion) = 0;
    // The same list as the center's own requests, shared and never changed
    // again: for a long list that is only read, spared copying each one.
    using SharedRequests = std::vector<std::shared_ptr<const NotificationRequest>>;
    virtual void getPendingNotificationRequestsShared(std::function<void(SharedRequests)> completion)
    {
        getPendingNotificationRequests([completion = std::move(completion)](std::vector<NotificationRequest> requests) {
            SharedRequests shared;
            shared.reserve(requests.size());
            for (auto& request : requests)
                shared.push_back(std::make_shared<const NotificationRequest>(std::move(request)));
            completion(std::move(shared));
        });
    }
    virtual void removePendingNotificationRequests(const std::vector<std::string>& identifiers) = 0;
    virtual void removeAllPendingNotificationRequests() = 0;

    virtual void getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion) = 0;
    virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
    virtual void removeAllDeliveredNotifications() = 0;

    // The set replaces every category registered before.
    virtual void setNotificationCategories(std::vector<NotificationCategory> categories) = 0;
    virtual void getNotificationCategories(std::function<void(std::vector<NotificationCategory>)> completion) = 0;

    virtual void setBadgeCount(int64_t count, ErrorCompletion completion = {}) = 0;
    virtual int64_t badgeCount() const = 0;

    // Held weakly; without a delegate nothing is presented in the foreground.
    virtual void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) = 0;

    // Why the center serves nothing at all (its store cannot be read), or
    // none. While it is set every change is refused and every list is empty.
    virtual std::optional<Error> unavailable() const { return std::nullopt; }
};

} // namespace calvento::platform
