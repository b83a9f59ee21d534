/*
 * Answers the calls that read or remove notifications and those about permissions. Queries ask the
 * center for its pending or delivered list, turn each request into a record inside the completion
 * and resolve the call there; those that need both lists chain the second request inside the first
 * completion. Removals turn the call's ids into text identifiers, hand them to the center and
 * resolve at once. Completions that use the service hold it weakly and lock it on arrival, so a
 * waiting answer does not keep the service alive.
 */
#include "base/Json.h"
#include "services/local-notifications/Errors.h"
#include "services/local-notifications/LocalNotificationsService.h"

#include <unordered_set>

// Queries, removal, permissions and the methods without an implementation
// here. The center answers on its own queue; records are built and calls
// answered there.

namespace calvento::local_notifications {

namespace {

using platform::AuthorizationStatus;
using platform::DeliveredNotification;
using platform::NotificationRequest;

// Three statuses collapse into "granted", so the web layer cannot tell provisional permission from
// full permission.
std::string_view displayFor(AuthorizationStatus status)
{
    // Without a default label, a compiler can warn when a status is added; the return below covers
    // values outside the enumeration.
    switch (status) {
    case AuthorizationStatus::NotDetermined: return "prompt";
    case AuthorizationStatus::Denied: return "denied";
    case AuthorizationStatus::Authorized:
    case AuthorizationStatus::Provisional:
    case AuthorizationStatus::Ephemeral: return "granted";
    }
    return "denied";
}

// A number's text as the web layer wrote it: 5 gives "5", 1.5 gives "1.5".
std::string numberText(const Value& number)
{
    // The integer form is tried first so that a whole number becomes plain digits, the text that
    // request identifiers are compared with.
    if (auto integral = number.asInt())
        return std::to_string(*integral);
    return json::serialize(number);
}

// "getByIds", "removeDeliveredNotificationsById": numbers and strings;
// other elements are skipped.
std::vector<std::string> identifiersOf(const Array& ids)
{
    std::vector<std::string> out;
    for (auto& id : ids) {
        // Number and string forms meet here: 5 and "5" both give "5" and name the same
        // notification.
        if (id.isNumber())
            out.push_back(numberText(id));
        else if (auto* text = id.asString())
            out.push_back(*text);
    }
    return out;
}

// "cancel", "removeDeliveredNotifications": each object's `id` as text; an
// `id` that is neither a number nor a string gives the empty string.
std::vector<std::string> identifiersOf(const std::vector<Object*>& notifications)
{
    // One entry comes out for each object, in order, including those without an `id`, so the
    // result has the length of the input.
    std::vector<std::string> out;
    out.reserve(notifications.size());
    for (auto* notification : notifications) {
        auto* id = notification->find("id");
        if (id && id->isNumber())
            out.push_back(numberText(*id));
        else if (auto* text = id ? id->asString() : nullptr)
            out.push_back(*text);
        else
            out.emplace_back();
    }
    return out;
}

Object notificationsResult(Array records) { return Object { { "notifications", std::move(records) } }; }

// Builds the JSON array that getPending() logs at debug level; no requests give "[]".
std::string debugListing(const std::vector<NotificationRequest>& requests)
{
    // Written straight into the text: copying every request's user
    // information into a listing value first doubled the cost of a long list.
    std::string out = "[";
    bool first = true;
    for (auto& request : requests) {
        // Each element after the first brings its own leading comma, so none trails at the end.
        out += first ? "{\"identifier\":" : ",{\"identifier\":";
        first = false;
        // Strings go through the serializer because quotes or control characters in them would
        // break the JSON.
        json::serializeStringTo(out, request.identifier);
        out += ",\"title\":";
        json::serializeStringTo(out, request.content.title);
        out += ",\"body\":";
        json::serializeStringTo(out, request.content.body);
        out += ",\"userInfo\":";
        json::serializeTo(out, request.content.userInfo);
        out += '}';
    }
    out += ']';
    return out;
}

} // namespace

void LocalNotificationsService::getPending(const CallPtr& call)
{
    m_center->getPendingNotificationRequests([weak = weakSelf(), call](std::vector<NotificationRequest> requests) {
        auto self = weak.lock();
        if (!self)
            return;
        // The count is logged whatever the level; the listing below is built only if debug output
        // is wanted, since it writes out the user information of all requests.
        self->log().info("num of pending notifications " + std::to_string(requests.size()));
        // Has to come before the loop that builds the records, which moves the requests away and
        // would leave nothing to list.
        if (self->log().wants(LogLevel::Debug))
            self->log().debug(debugListing(requests));
        Array records;
        records.reserve(requests.size());
        // Each request is given up to its record, which takes over the texts and objects without
        // copying them.
        for (auto& request : requests)
            records.push_back(basicRecord(std::move(request)));
        call->resolve(notificationsResult(std::move(records)));
    });
}

void LocalNotificationsService::getAll(const CallPtr& call)
{
    auto state = call->getString("state", "");
    // Each test excludes one state only: "TRIGGERED" skips the pending list, "SCHEDULED" skips the
    // delivered one, and a missing or different state gives both.
    bool pending = state != "TRIGGERED";
    bool delivered = state != "SCHEDULED";
    auto answer = [weak = weakSelf(), call, delivered](std::vector<NotificationRequest> requests) {
        auto self = weak.lock();
        if (!self)
            return;
        Array records;
        // Pending records come first, and delivered ones are appended without a check for
        // duplicates: a repeating notification that has already been shown can appear in both
        // lists.
        for (auto& request : requests)
            records.push_back(self->fullRecord(request));
        if (!delivered) {
            call->resolve(notificationsResult(std::move(records)));
            return;
        }
        // The lambda is mutable because it owns the records gathered so far and goes on appending
        // to them; a const copy could be neither extended nor moved into the answer.
        self->m_center->getDeliveredNotifications([weak, call, records = std::move(records)](std::vector<DeliveredNotification> shown) mutable {
            auto self = weak.lock();
            if (!self)
                return;
            for (auto& notification : shown)
                records.push_back(self->fullRecord(notification.request));
            call->resolve(notificationsResult(std::move(records)));
        });
    };
    // Without the pending list the same continuation runs directly on the calling queue with no
    // requests, so the delivered part exists only once.
    if (pending)
        m_center->getPendingNotificationRequests(std::move(answer));
    else
        answer({});
}

void LocalNotificationsService::getByIds(const CallPtr& call)
{
    auto* ids = call->getArray("ids");
    if (!ids) {
        rejectWith(call, kMissingIds);
        return;
    }
    auto list = identifiersOf(*ids);
    // A set makes each lookup cheap for long lists and absorbs repeated ids. Ids that match
    // nothing are left out of the answer without an error.
    std::unordered_set<std::string> wanted(list.begin(), list.end());
    m_center->getPendingNotificationRequests([weak = weakSelf(), call, wanted = std::move(wanted)](std::vector<NotificationRequest> requests) {
        auto self = weak.lock();
        if (!self)
            return;
        Array records;
        for (auto& request : requests)
            if (wanted.contains(request.identifier))
                records.push_back(self->fullRecord(request));
        // The inner completion gets its own copy of the wanted ids, because it may run after the
        // outer one and its captures are gone.
        self->m_center->getDeliveredNotifications([weak, call, wanted, records = std::move(records)](std::vector<DeliveredNotification> shown) mutable {
            auto self = weak.lock();
            if (!self)
                return;
            for (auto& notification : shown)
                if (wanted.contains(notification.request.identifier))
                    records.push_back(self->fullRecord(notification.request));
            call->resolve(notificationsResult(std::move(records)));
        });
    });
}

void LocalNotificationsService::getDeliveredNotifications(const CallPtr& call)
{
    m_center->getDeliveredNotifications([weak = weakSelf(), call](std::vector<DeliveredNotification> shown) {
        auto self = weak.lock();
        if (!self)
            return;
        Array records;
        records.reserve(shown.size());
        // fullRecord() only reads the request and copies what it needs, unlike the moving loop in
        // getPending().
        for (auto& notification : shown)
            records.push_back(self->fullRecord(notification.request));
        call->resolve(notificationsResult(std::move(records)));
    });
}

void LocalNotificationsService::cancel(const CallPtr& call)
{
    auto objects = notificationObjects(call);
    // An empty list is refused like a missing one, whereas removeDeliveredNotifications() accepts
    // it and resolves.
    if (!objects || objects->empty()) {
        rejectWith(call, kMissingNotifications);
        return;
    }
    // Only pending requests are touched; a notification already on display stays there.
    m_center->removePendingNotificationRequests(identifiersOf(*objects));
    call->resolve();
}

void LocalNotificationsService::cancelAll(const CallPtr& call)
{
    // No options are read, so this call has no rejection of its own.
    m_center->removeAllPendingNotificationRequests();
    call->resolve();
}

void LocalNotificationsService::removeDeliveredNotifications(const CallPtr& call)
{
    auto objects = notificationObjects(call);
    // Only an unusable list is rejected; an empty one reaches the center as an empty list of
    // identifiers.
    if (!objects) {
        rejectWith(call, kNotNotificationObjects);
        return;
    }
    m_center->removeDeliveredNotifications(identifiersOf(*objects));
    call->resolve();
}

void LocalNotificationsService::removeDeliveredNotificationsById(const CallPtr& call)
{
    auto* ids = call->getArray("ids");
    if (!ids) {
        rejectWith(call, kMissingIds);
        return;
    }
    // Elements that are neither numbers nor strings were dropped by identifiersOf(), so a list of
    // nothing else removes nothing and still resolves.
    m_center->removeDeliveredNotifications(identifiersOf(*ids));
    call->resolve();
}

void LocalNotificationsService::removeAllDeliveredNotifications(const CallPtr& call)
{
    m_center->removeAllDeliveredNotifications();
    // The badge goes with the list; the answer does not wait for it.
    m_center->setBadgeCount(0);
    call->resolve();
}

void LocalNotificationsService::areEnabled(const CallPtr& call)
{
    m_center->getNotificationSettings([call](platform::NotificationSettings settings) {
        // Both conditions must hold. Provisional and Ephemeral give false here although
        // checkPermissions() shows them as "granted".
        bool enabled = settings.notificationCenterSetting == platform::NotificationSetting::Enabled
            && settings.authorizationStatus == AuthorizationStatus::Authorized;
        call->resolve(Object { { "value", enabled } });
    });
}

void LocalNotificationsService::checkPermissions(const CallPtr& call)
{
    // Captures the call alone: the answer needs nothing from the service and is given even if the
    // service has gone.
    m_center->getNotificationSettings([call](platform::NotificationSettings settings) {
        call->resolve(Object { { "display", displayFor(settings.authorizationStatus) } });
    });
}

void LocalNotificationsService::requestPermissions(const CallPtr& call)
{
    using namespace platform::AuthorizationOption;
    m_center->requestAuthorization(Alert | Sound | Badge, [call](bool granted, std::optional<Error> error) {
        // An error is told apart from a refusal: a user who says no comes through as granted being
        // false, which resolves with "denied".
        if (error) {
            rejectWith(call, kPermissionFailed, *error);
            return;
        }
        call->resolve(Object { { "display", granted ? "granted" : "denied" } });
    });
}

// This method and the four after it reject at once, without reading options or asking the center.
void LocalNotificationsService::checkExactNotificationSetting(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::changeExactNotificationSetting(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::createChannel(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::deleteChannel(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::listChannels(const CallPtr& call) { call->rejectNotImplemented(); }

} // namespace calvento::local_notifications
