#include "services/local-notifications/LocalNotificationsService.h"

#include "base/Json.h"
#include "platform/notifications/SplitWork.h"
#include "services/local-notifications/ActionTypes.h"
#include "services/local-notifications/Errors.h"
#include "services/local-notifications/NotificationRecords.h"

#include <algorithm>
#include <unordered_set>

namespace calvento {

std::shared_ptr<Service> makeLocalNotificationsService(local_notifications::LocalNotificationsService::Dependencies dependencies)
{
    return std::make_shared<local_notifications::LocalNotificationsService>(std::move(dependencies));
}

namespace local_notifications {

namespace {

using platform::AuthorizationStatus;
using platform::DeliveredNotification;
using platform::NotificationRequest;

Error underlying(std::string description, int64_t code = 0, std::string domain = std::string(kErrorDomain))
{
    return Error { std::move(domain), code, std::move(description) };
}

// The option as an array of notification objects; an element of another
// type makes it not such an array. The objects stay in the call's options;
// "schedule" moves each into the object store once it has been read.
std::optional<std::vector<Object*>> notificationObjects(const CallPtr& call)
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

std::string_view displayFor(AuthorizationStatus status)
{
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

std::string debugListing(const platform::UserNotificationCenter::SharedRequests& requests)
{
    // Written straight into the text: copying every request's user
    // information into a listing value first doubled the cost of a long list.
    std::string out = "[";
    bool first = true;
    for (auto& shared : requests) {
        auto& request = *shared;
        out += first ? "{\"identifier\":" : ",{\"identifier\":";
        first = false;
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

LocalNotificationsService::LocalNotificationsService(Dependencies dependencies)
    : Service(std::string(kLocalNotificationsIdentifier))
    , m_center(std::move(dependencies.center))
    , m_router(std::move(dependencies.router))
    , m_requests(std::move(dependencies.bundle), std::move(dependencies.container), std::move(dependencies.clock),
          std::move(dependencies.calendar))
    , m_building(dependencies.queues.makeSerialQueue("LocalNotifications.schedule"))
{
    using S = LocalNotificationsService;
    // A center that cannot read its store would answer as if nothing were
    // scheduled: every call is refused with the reason instead.
    auto method = [this](std::string name, void (S::*member)(const CallPtr&)) {
        addMethod(std::move(name), ReturnKind::Promise, [this, member](const CallPtr& call) {
            if (auto why = m_center->unavailable()) {
                rejectWith(call, kUnavailable, std::move(why));
                return;
            }
            (this->*member)(call);
        });
    };
    method("schedule", &S::schedule);
    method("update", &S::update);
    method("requestPermissions", &S::requestPermissions);
    method("checkPermissions", &S::checkPermissions);
    method("checkExactNotificationSetting", &S::checkExactNotificationSetting);
    method("changeExactNotificationSetting", &S::changeExactNotificationSetting);
    method("cancel", &S::cancel);
    method("cancelAll", &S::cancelAll);
    method("getPending", &S::getPending);
    method("getByIds", &S::getByIds);
    method("getAll", &S::getAll);
    method("registerActionTypes", &S::registerActionTypes);
    method("areEnabled", &S::areEnabled);
    method("getDeliveredNotifications", &S::getDeliveredNotifications);
    method("removeAllDeliveredNotifications", &S::removeAllDeliveredNotifications);
    method("removeDeliveredNotifications", &S::removeDeliveredNotifications);
    method("removeDeliveredNotificationsById", &S::removeDeliveredNotificationsById);
    method("createChannel", &S::createChannel);
    method("deleteChannel", &S::deleteChannel);
    method("listChannels", &S::listChannels);
}

LocalNotificationsService::~LocalNotificationsService() = default;

std::vector<ConfigKey> LocalNotificationsService::configKeys() const
{
    return { { kPresentationOptionsKey, ConfigType::StringArray } };
}

void LocalNotificationsService::load()
{
    // A schedule's `at` must arrive as a date.
    setKeepsDates(true);
    m_deliveryHandler = std::make_shared<DeliveryHandler>(weakSelf(), m_objects);
    m_router->setLocalNotificationsHandler(m_deliveryHandler);
}

std::weak_ptr<LocalNotificationsService> LocalNotificationsService::weakSelf()
{
    return std::static_pointer_cast<LocalNotificationsService>(shared_from_this());
}

void LocalNotificationsService::schedule(const CallPtr& call) { startScheduling(call, Mode::Schedule); }

void LocalNotificationsService::update(const CallPtr& call) { startScheduling(call, Mode::Update); }

// Authorization first: asked when never asked, and scheduling goes on whatever the answer.
void LocalNotificationsService::startScheduling(const CallPtr& call, Mode mode)
{
    auto goOn = [weak = weakSelf(), call, mode] {
        if (auto self = weak.lock())
            self->m_building->post([weak, call, mode] {
                if (auto self = weak.lock())
                    self->continueScheduling(call, mode);
            });
    };
    m_center->getNotificationSettings([weak = weakSelf(), goOn](platform::NotificationSettings settings) {
        auto self = weak.lock();
        if (!self)
            return;
        if (settings.authorizationStatus != platform::AuthorizationStatus::NotDetermined) {
            goOn();
            return;
        }
        using namespace platform::AuthorizationOption;
        self->m_center->requestAuthorization(Alert | Sound | Badge, [goOn](bool, std::optional<Error>) { goOn(); });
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
            self->m_building->post([weak, call, kept = std::move(kept)]() mutable {
                if (auto self = weak.lock())
                    self->scheduleEach(call, std::move(kept));
            });
        });
}

// Builds and hands over the notifications in order. `notifications` point
// into the call's options, which the call keeps alive.
void LocalNotificationsService::scheduleEach(const CallPtr& call, std::vector<Object*> notifications)
{
    // A long list goes to the center in parts as it is built: the store
    // writes each part while the next is built, instead of waiting for the
    // whole list, and the first part is small so that the store starts
    // soon. The parts' completions run in order on the center's queue; each
    // keeps the first request refused or not kept, and the last answers the
    // call once every part has been written.
    constexpr size_t kFirstPart = 256;
    constexpr size_t kPart = 1024;
    size_t part = kFirstPart;
    auto failure = std::make_shared<std::optional<Error>>();
    std::vector<platform::NotificationRequest> requests;
    Array scheduled;
    scheduled.reserve(notifications.size());
    auto handOver = [&](std::function<void()> then) {
        m_center->addAll(std::exchange(requests, {}), [weak = weakSelf(), failure, then = std::move(then)](std::vector<std::optional<Error>> errors) {
            auto first = std::find_if(errors.begin(), errors.end(), [](auto& error) { return error.has_value(); });
            if (first != errors.end()) {
                if (auto self = weak.lock())
                    self->logRefusals(errors);
                if (!*failure)
                    *failure = std::move(*first);
            }
            if (then)
                then();
        });
    };
    // The requests read before a failure stay scheduled; the failure answers the call.
    auto stop = [&](const ErrorRow& row, std::optional<Error> cause = std::nullopt) {
        handOver({});
        rejectWith(call, row, std::move(cause));
    };
    for (size_t i = 0; i < notifications.size(); ++i) {
        auto* notification = notifications[i];
        auto id = notification->getInt("id");
        if (notification->empty() || !id) {
            stop(kMissingIdentifier);
            return;
        }
        auto content = m_requests.content(*notification);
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
            auto built = m_requests.trigger(*schedule);
            if (!built.ok()) {
                stop(kTriggerFailed, underlying(built.error().description));
                return;
            }
            trigger = std::move(built).value();
        }
        auto identifier = std::to_string(*id);
        NotificationRequestBuilder::takeUserInfo(*notification, content.value());
        if (requests.empty())
            requests.reserve(std::min(part, notifications.size() - i));
        requests.push_back({ identifier, std::move(content).value(), std::move(trigger) });
        m_objects->put(identifier, std::move(*notification)); // not read again
        scheduled.push_back(Object { { "id", *id } });
        if (requests.size() == part) {
            handOver({});
            part = kPart;
        }
    }
    // The answer waits for the last write, so that what could not be kept
    // (a full disk) rejects the call instead of being reported as scheduled.
    handOver([call, failure, scheduled = std::move(scheduled)]() mutable {
        if (!*failure) {
            call->resolve(Object { { "notifications", std::move(scheduled) } });
            return;
        }
        auto& error = **failure;
        rejectWith(call, kScheduleFailed, underlying(error.description, error.code, error.domain));
    });
}

// One bridge log line per request that the center refused; a full disk
// refuses a whole batch, so the repeats are collapsed.
void LocalNotificationsService::logRefusals(const std::vector<std::optional<Error>>& errors)
{
    for (auto& error : errors)
        if (error)
            log().writeCollapsed(LogLevel::Error, "LocalNotifications: a request refused by the notification center", error->description);
}

void LocalNotificationsService::getPending(const CallPtr& call)
{
    m_center->getPendingNotificationRequestsShared([weak = weakSelf(), call](platform::UserNotificationCenter::SharedRequests requests) {
        auto self = weak.lock();
        if (!self)
            return;
        self->log().info("num of pending notifications " + std::to_string(requests.size()));
        if (self->log().wants(LogLevel::Debug))
            self->log().debug(debugListing(requests));
        // The records are written straight into the answer's text, a part
        // per thread for a long list: building 10,000 records and then
        // serializing them took about 10 ms on one.
        auto parts = platform::writeInParts(requests.size(), platform::kSplitWorkFrom, [&](size_t i, std::string& out) {
            if (!out.empty())
                out += ',';
            appendBasicRecordJson(out, *requests[i]);
        });
        size_t size = 32;
        for (auto& part : parts)
            size += part.text.size() + 1;
        std::string text;
        text.reserve(size);
        text += "{\"notifications\":[";
        for (size_t p = 0; p < parts.size(); ++p) {
            if (p && !parts[p].text.empty())
                text += ',';
            text += parts[p].text;
        }
        text += "]}";
        call->resolveWithJson(std::move(text));
    });
}

void LocalNotificationsService::getAll(const CallPtr& call)
{
    auto state = call->getString("state", "");
    bool pending = state != "TRIGGERED";
    bool delivered = state != "SCHEDULED";
    auto answer = [weak = weakSelf(), call, delivered](std::vector<NotificationRequest> requests) {
        auto self = weak.lock();
        if (!self)
            return;
        Array records;
        for (auto& request : requests)
            records.push_back(fullRecord(request, *self->m_objects));
        if (!delivered) {
            call->resolve(notificationsResult(std::move(records)));
            return;
        }
        self->m_center->getDeliveredNotifications([weak, call, records = std::move(records)](std::vector<DeliveredNotification> shown) mutable {
            auto self = weak.lock();
            if (!self)
                return;
            for (auto& notification : shown)
                records.push_back(fullRecord(notification.request, *self->m_objects));
            call->resolve(notificationsResult(std::move(records)));
        });
    };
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
    std::unordered_set<std::string> wanted(list.begin(), list.end());
    m_center->getPendingNotificationRequests([weak = weakSelf(), call, wanted = std::move(wanted)](std::vector<NotificationRequest> requests) {
        auto self = weak.lock();
        if (!self)
            return;
        Array records;
        for (auto& request : requests)
            if (wanted.contains(request.identifier))
                records.push_back(fullRecord(request, *self->m_objects));
        self->m_center->getDeliveredNotifications([weak, call, wanted, records = std::move(records)](std::vector<DeliveredNotification> shown) mutable {
            auto self = weak.lock();
            if (!self)
                return;
            for (auto& notification : shown)
                if (wanted.contains(notification.request.identifier))
                    records.push_back(fullRecord(notification.request, *self->m_objects));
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
        for (auto& notification : shown)
            records.push_back(fullRecord(notification.request, *self->m_objects));
        call->resolve(notificationsResult(std::move(records)));
    });
}

void LocalNotificationsService::cancel(const CallPtr& call)
{
    auto objects = notificationObjects(call);
    if (!objects || objects->empty()) {
        rejectWith(call, kMissingNotifications);
        return;
    }
    m_center->removePendingNotificationRequests(identifiersOf(*objects));
    call->resolve();
}

void LocalNotificationsService::cancelAll(const CallPtr& call)
{
    m_center->removeAllPendingNotificationRequests();
    call->resolve();
}

void LocalNotificationsService::removeDeliveredNotifications(const CallPtr& call)
{
    auto objects = notificationObjects(call);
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

void LocalNotificationsService::registerActionTypes(const CallPtr& call)
{
    // Without an array of objects under `types` the call changes nothing
    // and resolves: the method never rejects, and dropping every category on
    // a malformed call would silently take the buttons off notifications
    // already scheduled. Otherwise every call replaces the center's
    // categories.
    auto* types = call->getArray("types");
    if (!types || !std::all_of(types->begin(), types->end(), [](const Value& v) { return v.isObject(); })) {
        call->resolve();
        return;
    }
    m_center->setNotificationCategories(categoriesForActionTypes(*types, *this));
    call->resolve();
}

void LocalNotificationsService::areEnabled(const CallPtr& call)
{
    m_center->getNotificationSettings([call](platform::NotificationSettings settings) {
        bool enabled = settings.notificationCenterSetting == platform::NotificationSetting::Enabled
            && settings.authorizationStatus == AuthorizationStatus::Authorized;
        call->resolve(Object { { "value", enabled } });
    });
}

void LocalNotificationsService::checkPermissions(const CallPtr& call)
{
    m_center->getNotificationSettings([call](platform::NotificationSettings settings) {
        call->resolve(Object { { "display", displayFor(settings.authorizationStatus) } });
    });
}

void LocalNotificationsService::requestPermissions(const CallPtr& call)
{
    using namespace platform::AuthorizationOption;
    m_center->requestAuthorization(Alert | Sound | Badge, [call](bool granted, std::optional<Error> error) {
        if (error) {
            rejectWith(call, kPermissionFailed, *error);
            return;
        }
        call->resolve(Object { { "display", granted ? "granted" : "denied" } });
    });
}

void LocalNotificationsService::checkExactNotificationSetting(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::changeExactNotificationSetting(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::createChannel(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::deleteChannel(const CallPtr& call) { call->rejectNotImplemented(); }
void LocalNotificationsService::listChannels(const CallPtr& call) { call->rejectNotImplemented(); }

} // namespace local_notifications
} // namespace calvento
