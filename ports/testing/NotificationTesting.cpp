/*
 * Answers permission requests from a script and assembles a notification center on the harness's
 * queues and clock. The fixture owns the lasting pieces (store, prompt, presenter, router,
 * calendar), while build() makes the center that uses them, so restart() can replace the center
 * alone. Queries look synchronous to a test because ask() passes a callback and pumps the harness
 * until the answer has arrived.
 */
#include "ports/testing/NotificationTesting.h"

#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace calvento::testing {

// Replaces the answers left over from an earlier script instead of adding to them.
void ScriptedPermissionPrompt::script(std::vector<platform::PermissionAnswer> answers)
{
    std::lock_guard lock(m_mutex);
    m_script.assign(answers.begin(), answers.end());
}

void ScriptedPermissionPrompt::ask(std::function<void(platform::PermissionAnswer)> answer)
{
    platform::PermissionAnswer given;
    {
        std::lock_guard lock(m_mutex);
        ++m_asks;
        // A held request is counted but uses up no scripted answer, since answerHeld() supplies
        // the value.
        if (hold) {
            m_held.push_back(std::move(answer));
            return;
        }
        given = fallback;
        if (!m_script.empty()) {
            given = m_script.front();
            m_script.pop_front();
        }
    }
    // Called after the mutex is released, because the callback may ask again and would otherwise
    // deadlock.
    answer(given);
}

void ScriptedPermissionPrompt::answerHeld(platform::PermissionAnswer given)
{
    std::vector<std::function<void(platform::PermissionAnswer)>> held;
    {
        std::lock_guard lock(m_mutex);
        // Emptying m_held first means a callback that asks again while hold is set waits for the
        // next answerHeld() and doesn't disturb the loop below.
        held.swap(m_held);
    }
    for (auto& answer : held)
        answer(given);
}

int ScriptedPermissionPrompt::asks() const
{
    std::lock_guard lock(m_mutex);
    return m_asks;
}

// The harness is kept by reference and must outlive the fixture.
NotificationFixture::NotificationFixture(BridgeHarness& h, std::shared_ptr<platform::UserNotificationStore> s, const std::string& zone)
    : harness(h)
    , store(s ? std::move(s) : std::make_shared<platform::MemoryUserNotificationStore>())
    , calendar(platform::NotificationCalendar::create(zone).value())
{
    build();
}

void NotificationFixture::build()
{
    platform::LocalUserNotificationCenter::Dependencies deps;
    deps.store = store;
    deps.clock = harness.clock;
    deps.calendar = calendar;
    deps.queues = &harness.queues;
    deps.mainQueue = harness.mainQueue;
    deps.application = &harness.application;
    deps.prompt = prompt;
    deps.presenter = presenter;
    // Captures the log itself, not the fixture, so the closure doesn't depend on the fixture's
    // lifetime.
    deps.report = [log = harness.log](const std::string& line) { log->error(line); };
    // Fires from tasks dated on the harness's queues, which wait for its
    // virtual clock: advance the clock, then pump.
    deps.mode = platform::SchedulerMode::Timed;
    center = platform::LocalUserNotificationCenter::create(std::move(deps));
    // Each new center needs the router set again, as the delegate isn't among the dependencies.
    center->setDelegate(router);
}

local_notifications::LocalNotificationsService::Dependencies NotificationFixture::serviceDependencies(
    NonNull<platform::Bundle> bundle, NonNull<platform::Container> container) const
{
    return { center, router, calendar, harness.clock, std::move(bundle), std::move(container), harness.queues };
}

// The scratch folder is made on the first call and reused by later ones, so all of them share one
// container path.
local_notifications::LocalNotificationsService::Dependencies NotificationFixture::serviceDependencies()
{
    if (m_scratch.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "calvento-notifications-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, which is why the pattern is a
        // mutable string and becomes the path afterwards.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a scratch folder for the notification fixture");
        m_scratch = pattern;
        std::filesystem::create_directories(m_scratch / "bundle");
    }
    auto bundle = platform::Bundle::open(m_scratch / "bundle", { "en" });
    if (!bundle.ok())
        throw std::runtime_error("cannot open the notification fixture's empty bundle");
    return serviceDependencies(std::move(bundle).value(), std::make_shared<platform::Container>(m_scratch / "container"));
}

NotificationFixture::~NotificationFixture()
{
    if (!m_scratch.empty()) {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing out of the destructor.
        std::filesystem::remove_all(m_scratch, ignored);
    }
}

// The first pump lets queued work finish with the old center, and the second runs anything its
// release posted before a new center opens the same store. Dependencies handed out earlier were
// given the old center, so request them again afterwards.
void NotificationFixture::restart()
{
    harness.runUntilIdle();
    center.reset();
    harness.runUntilIdle();
    build();
}

template<typename T, typename Ask>
T NotificationFixture::ask(const char* query, Ask&& askCenter)
{
    // The optional tells an empty list, which is a valid answer, from no answer at all, which
    // throws.
    std::optional<T> out;
    askCenter([&](T list) { out = std::move(list); });
    // Pumping isn't limited to the query: other work that is due may run too.
    harness.runUntilIdle();
    if (!out)
        throw std::logic_error(std::string("the notification center never answered ") + query);
    return std::move(*out);
}

std::vector<platform::NotificationRequest> NotificationFixture::pending()
{
    return ask<std::vector<platform::NotificationRequest>>("getPendingNotificationRequests",
        [&](auto done) { center->getPendingNotificationRequests(done); });
}

std::vector<platform::DeliveredNotification> NotificationFixture::delivered()
{
    return ask<std::vector<platform::DeliveredNotification>>("getDeliveredNotifications",
        [&](auto done) { center->getDeliveredNotifications(done); });
}

std::vector<platform::NotificationCategory> NotificationFixture::categories()
{
    return ask<std::vector<platform::NotificationCategory>>("getNotificationCategories",
        [&](auto done) { center->getNotificationCategories(done); });
}

std::vector<std::string> NotificationFixture::pendingIds()
{
    std::vector<std::string> ids;
    for (auto& request : pending())
        ids.push_back(request.identifier);
    return ids;
}

std::vector<std::string> NotificationFixture::deliveredIds()
{
    std::vector<std::string> ids;
    for (auto& item : delivered())
        ids.push_back(item.request.identifier);
    return ids;
}

} // namespace calvento::testing
