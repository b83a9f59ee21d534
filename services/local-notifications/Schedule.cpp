#include "services/local-notifications/Errors.h"
#include "services/local-notifications/LocalNotificationsService.h"

#include <algorithm>
#include <unordered_set>

namespace calvento::local_notifications {

namespace {

Error underlying(std::string description, int64_t code = 0, std::string domain = std::string(kErrorDomain))
{
    return Error { std::move(domain), code, std::move(description) };
}

} // namespace

void LocalNotificationsService::schedule(const CallPtr& call) { startScheduling(call, Mode::Schedule); }

void LocalNotificationsService::update(const CallPtr& call) { startScheduling(call, Mode::Update); }

// Authorization first: asked when never asked, and scheduling goes on whatever the answer.
void LocalNotificationsService::startScheduling(const CallPtr& call, Mode mode)
{
    m_center->getNotificationSettings([weak = weakSelf(), call, mode](platform::NotificationSettings settings) {
        auto self = weak.lock();
        if (!self)
            return;
        if (settings.authorizationStatus != platform::AuthorizationStatus::NotDetermined) {
            self->continueScheduling(call, mode);
            return;
        }
        using namespace platform::AuthorizationOption;
        self->m_center->requestAuthorization(Alert | Sound | Badge, [weak, call, mode](bool, std::optional<Error>) {
            if (auto self = weak.lock())
                self->continueScheduling(call, mode);
        });
    });
}

// The notifications option and, for "update", only those still pending.
void LocalNotificationsService::continueScheduling(const CallPtr& call, Mode mode)
{
    auto objects = notificationObjects(call);
    if (!objects) {
        rejectWith(call, kMissingNotifications);
        return;
    }
    if (mode == Mode::Schedule) {
        scheduleEach(call, std::move(*objects));
        return;
    }
    m_center->getPendingNotificationRequests(
        [weak = weakSelf(), call, objects = std::move(*objects)](std::vector<platform::NotificationRequest> pending) {
            auto self = weak.lock();
            if (!self)
                return;
            std::unordered_set<std::string> identifiers;
            for (auto& request : pending)
                identifiers.insert(request.identifier);
            std::vector<Object*> kept;
            for (auto* object : objects)
                if (auto id = object->getInt("id"); id && identifiers.contains(std::to_string(*id)))
                    kept.push_back(object);
            self->scheduleEach(call, std::move(kept));
        });
}

// The option as an array of notification objects; an element of another
// type makes it not such an array. The objects stay in the call's options;
// "schedule" moves each into the object store once it has been read.
std::optional<std::vector<Object*>> LocalNotificationsService::notificationObjects(const CallPtr& call)
{
    auto* value = call->mutableOptions().find("notifications");
    auto* array = value ? value->asArray() : nullptr;
    if (!array)
        return std::nullopt;
    std::vector<Object*> out;
    out.reserve(array->size());
    for (auto& item : *array) {
        auto* object = item.asObject();
        if (!object)
            return std::nullopt;
        out.push_back(object);
    }
    return out;
}

// Builds and hands over the notifications in order. `notifications` point
// into the call's options, which the call keeps alive.
void LocalNotificationsService::scheduleEach(const CallPtr& call, std::vector<Object*> notifications)
{
    std::vector<platform::NotificationRequest> requests;
    requests.reserve(notifications.size());
    Array scheduled;
    scheduled.reserve(notifications.size());
    // The requests read before a failure stay scheduled; the failure answers the call.
    auto stop = [&](const ErrorRow& row, std::optional<Error> cause = std::nullopt) {
        m_center->addAll(std::move(requests), [weak = weakSelf()](std::vector<std::optional<Error>> errors) {
            if (auto self = weak.lock())
                self->logRefusals(errors);
        });
        rejectWith(call, row, std::move(cause));
    };
    for (auto* notification : notifications) {
        auto id = notification->getInt("id");
        if (notification->empty() || !id) {
            stop(kMissingIdentifier);
            return;
        }
        auto content = buildContent(*notification);
        if (!content.ok()) {
            auto& failure = content.error();
            // The service's own failures go to the bridge log; a platform
            // refusal travels in the cause only.
            log().error(failure.domain == kErrorDomain ? failure.description : std::string());
            stop(kContentFailed, underlying(failure.description));
            return;
        }
        std::optional<platform::NotificationTrigger> trigger;
        if (auto* schedule = notification->getObject("schedule")) {
            auto built = buildTrigger(*schedule);
            if (!built.ok()) {
                stop(kTriggerFailed, underlying(built.error().description));
                return;
            }
            trigger = std::move(built).value();
        }
        auto identifier = std::to_string(*id);
        requests.push_back({ identifier, std::move(content).value(), std::move(trigger) });
        m_objects.put(identifier, std::move(*notification)); // not read again
        scheduled.push_back(Object { { "id", *id } });
    }
    // One hand-over for all of them: one write to the store. The answer
    // waits for it, so that what could not be kept (a full disk) rejects
    // the call instead of being reported as scheduled.
    m_center->addAll(std::move(requests), [weak = weakSelf(), call, scheduled = std::move(scheduled)](std::vector<std::optional<Error>> errors) mutable {
        auto first = std::find_if(errors.begin(), errors.end(), [](auto& error) { return error.has_value(); });
        if (first == errors.end()) {
            call->resolve(Object { { "notifications", std::move(scheduled) } });
            return;
        }
        if (auto self = weak.lock())
            self->logRefusals(errors);
        auto& error = **first;
        rejectWith(call, kScheduleFailed, underlying(error.description, error.code, error.domain));
    });
}

// One bridge log line per request that the center refused.
void LocalNotificationsService::logRefusals(const std::vector<std::optional<Error>>& errors)
{
    for (auto& error : errors)
        if (error)
            log().error(error->description);
}

} // namespace calvento::local_notifications
