/*
 * Keeps an application's pending and delivered notifications in memory, fires them when due and
 * mirrors each change to a store. A mutating call changes memory and appends to the journal under
 * one hold of m_mutex, then queues completeAfterWrite, whose task writes the journal as a batch
 * and tells the caller whether its change was kept. Firing moves due entries to the delivered
 * list, writes that, and only then presents them on the main queue. When a batch fails, memory is
 * rebuilt from the store. m_storeMutex is taken before m_mutex, so flush must never be called with
 * m_mutex held.
 */
#include "platform/notifications/LocalUserNotificationCenter.h"

#include "platform/notifications/SplitWork.h"
#include "platform/notifications/SqliteUserNotificationStore.h"

#include <algorithm>
#include <cmath>

namespace calvento::platform {

namespace {

// Provisional and Ephemeral count as granted too; Denied and NotDetermined do not.
bool grants(AuthorizationStatus status)
{
    return status == AuthorizationStatus::Authorized || status == AuthorizationStatus::Provisional
        || status == AuthorizationStatus::Ephemeral;
}

// How long firing waits after its write failed (a full disk) before trying again.
constexpr double kFiringRetrySeconds = 30;

// The cast cuts the fraction down to whole ticks of the clock, so 1.5 seconds stays 1.5 seconds on
// a clock with ticks finer than that.
Date plusSeconds(Date d, double seconds)
{
    return Date { d.time + std::chrono::duration_cast<Date::Clock::duration>(std::chrono::duration<double>(seconds)) };
}

} // namespace

// Construction and start are separate steps because weak_from_this, which arm and present use,
// only works once a shared_ptr owns the object.
std::shared_ptr<LocalUserNotificationCenter> LocalUserNotificationCenter::create(Dependencies deps)
{
    auto center = std::shared_ptr<LocalUserNotificationCenter>(new LocalUserNotificationCenter(std::move(deps)));
    UserNotificationSnapshot snapshot;
    // Without a store the center works in memory alone: flush then drops each batch and counts it
    // as stored.
    if (center->m_deps.store) {
        auto loaded = center->m_deps.store->load();
        if (loaded.ok()) {
            snapshot = std::move(loaded).value();
        } else {
            // Starting empty would show nothing pending, ask for permission
            // again and accept changes that are lost at exit: refuse instead.
            center->m_unavailable = notificationError(NotificationFailure::StoreUnreadable,
                "The notification store cannot be read: " + loaded.error().description);
            if (center->m_deps.report)
                center->m_deps.report("Notifications are unavailable, every call is refused: the store cannot be read: "
                    + loaded.error().description);
        }
    }
    // Runs after an unreadable store as well, with an empty snapshot; m_unavailable is already set
    // by then, so the mutating calls refuse.
    center->start(std::move(snapshot));
    return center;
}

// The order matters: the lock is taken before the store is opened, and create loads it last, so
// what is read already includes what the previous owner wrote before letting go. A lock that
// cannot be had is only reported, and opening goes on.
std::shared_ptr<LocalUserNotificationCenter> LocalUserNotificationCenter::openForBundle(const std::string& bundleIdentifier,
    Dependencies deps)
{
    if (!deps.store) {
        auto path = SqliteUserNotificationStore::defaultPath(bundleIdentifier);
        if (path.ok() && !deps.owner) {
            // Only one side fires for an application: take the store over
            // from the agent before reading it.
            auto owner = NotificationStoreOwner::tryAcquire(*path);
            // A successful result holding nothing means the other side has the store. An error is
            // a different case: it skips the request to release and is reported below.
            if (owner.ok() && !*owner) {
                if (deps.askOwnerToRelease)
                    deps.askOwnerToRelease();
                owner = NotificationStoreOwner::acquire(*path);
            }
            if (owner.ok())
                deps.owner = std::move(*owner);
            else if (deps.report)
                deps.report("Notification store is not locked: " + owner.error().description);
        }
        auto store = path.ok() ? SqliteUserNotificationStore::open(*path, { .report = deps.report })
                               : Result<std::shared_ptr<SqliteUserNotificationStore>>(path.error());
        // A failed open still puts a store object in place, carrying the error. Leaving it null
        // would make create take the memory-only path and accept changes.
        if (store.ok())
            deps.store = *store;
        else
            deps.store = std::make_shared<UnreadableUserNotificationStore>(std::move(store).error());
    }
    if (!deps.calendar) {
        // A failure is not passed on: the calendar stays null and the constructor falls back to
        // UTC.
        auto calendar = NotificationCalendar::create();
        if (calendar.ok())
            deps.calendar = *calendar;
    }
    return create(std::move(deps));
}

LocalUserNotificationCenter::LocalUserNotificationCenter(Dependencies deps)
    : m_deps(std::move(deps))
{
    // firstFire and rearm use the calendar without a null check, so one must exist from here on.
    // With this fallback, calendar triggers are matched in UTC.
    if (!m_deps.calendar)
        m_deps.calendar = NotificationCalendar::create("UTC").value();
    if (!m_deps.clock)
        m_deps.clock = std::make_shared<SystemClock>();
    // Without queues m_queue stays null: completions are dropped, no timer is armed, and the
    // journal waits for a flush made by firing or by the destructor.
    if (m_deps.queues)
        m_queue = m_deps.queues->makeSerialQueue("notification-center");
}

// The flush is needed because a completeAfterWrite task that finds the center gone writes nothing;
// changes still in the journal would be lost without it.
LocalUserNotificationCenter::~LocalUserNotificationCenter()
{
    // A firing task still posted finds the center gone and does nothing.
    flush();
    // Only now may the other side fire: everything this center did is stored.
    m_deps.owner.reset();
    // A queue cannot be destroyed from one of its own tasks: hand the last
    // reference to the main queue when that is where we are.
    if (m_queue && m_queue->isCurrent() && m_deps.mainQueue)
        m_deps.mainQueue->post([queue = m_queue] { });
}

// Everything read from the snapshot itself has to be taken before adopt, which moves its contents
// away. The lock is released before present and fireDue, since both take it again.
void LocalUserNotificationCenter::start(UserNotificationSnapshot snapshot)
{
    // Fired by an owner that went away before it could show them.
    std::vector<std::pair<uint64_t, DeliveredNotification>> unpresented;
    {
        std::lock_guard lock(m_mutex);
        // Copied and not moved: the same entries also go into the delivered list through adopt.
        for (auto& entry : snapshot.delivered)
            if (!entry.presented)
                unpresented.emplace_back(entry.position, entry.notification);
        // Positions are shared with the answers kept for the application.
        for (auto& answer : snapshot.answers)
            m_nextPosition = std::max(m_nextPosition, answer.position + 1);
        // Taken here and not in adopt, so that a restore after a failed write does not bring back
        // answers already handed to the delegate.
        m_answers = std::move(snapshot.answers);
        adopt(std::move(snapshot));
    }
    // Posted before fireDue, so the older notifications reach the main queue ahead of those that
    // fire now.
    if (!unpresented.empty())
        present(std::move(unpresented));
    // What fell due while the application was not running is delivered now, once.
    fireDue();
    arm();
}

// Replaces the lists and settings with the snapshot's; the caller holds m_mutex. m_nextPosition is
// only ever raised, so a restore cannot hand out a position a second time. Timers, the delegate,
// kept answers and the journal are left alone.
void LocalUserNotificationCenter::adopt(UserNotificationSnapshot snapshot)
{
    m_pending.clear();
    m_pendingIds.clear();
    m_due.clear();
    m_delivered.clear();
    for (auto& entry : snapshot.pending) {
        // A stored position of 7 makes the next one at least 8; if the counter already stands at
        // 12 it stays there.
        m_nextPosition = std::max(m_nextPosition, entry.position + 1);
        insertPending(std::make_shared<const NotificationRequest>(std::move(entry.request)), entry.nextFire, entry.position);
    }
    for (auto& entry : snapshot.delivered) {
        m_nextPosition = std::max(m_nextPosition, entry.position + 1);
        m_delivered.emplace_back(entry.position, std::move(entry.notification));
    }
    m_categories = std::move(snapshot.categories);
    m_authorization = snapshot.authorization;
    m_centerSetting = snapshot.centerSetting;
    m_badge = snapshot.badge;
}

// Three indexes are kept in step: m_pending by position, m_pendingIds by identifier and m_due by
// date and position. The caller holds m_mutex and has erased any entry with this identifier;
// otherwise the identifier would point to the new entry while the old one stayed and still fired.
// A request without a next date is listed as pending but never enters m_due.
void LocalUserNotificationCenter::insertPending(std::shared_ptr<const NotificationRequest> request, std::optional<Date> nextFire,
    uint64_t position)
{
    // Positions only grow, and a batch's fire dates mostly do: hinted at the
    // end, most insertions into the ordered maps take no search.
    if (nextFire)
        m_due.emplace_hint(m_due.end(), *nextFire, position);
    // Has to come before the next line, which moves the request away.
    m_pendingIds.insert_or_assign(request->identifier, position);
    m_pending.emplace_hint(m_pending.end(), position, Pending { std::move(request), nextFire, position });
}

// Removes the entry from all three indexes; the caller holds m_mutex. An unknown identifier is
// ignored, so add can call this without checking for an earlier request.
void LocalUserNotificationCenter::erasePending(const std::string& identifier)
{
    auto id = m_pendingIds.find(identifier);
    if (id == m_pendingIds.end())
        return;
    auto it = m_pending.find(id->second);
    if (it != m_pending.end()) {
        // The key in m_due is rebuilt from the stored date, so whoever changes nextFire must
        // change m_due with it, as fireDueNow does. A mismatch would leave a stray due entry
        // behind.
        if (it->second.nextFire)
            m_due.erase({ *it->second.nextFire, it->first });
        m_pending.erase(it);
    }
    m_pendingIds.erase(id);
}

// Called under the same hold of m_mutex as the change it describes, so the journal has the order
// in which memory changed. The number is returned after the increment, which leaves 0 free for
// addAll to mean that nothing was recorded.
uint64_t LocalUserNotificationCenter::record(UserNotificationStoreChange change)
{
    m_journal.push_back(std::move(change));
    return ++m_journalSeq;
}

// Writes the whole journal as one batch and returns false if that batch failed. m_storeMutex is
// held throughout, so batches reach the store in order; m_mutex is held only for the swap, so
// other callers are not blocked while the store is written.
bool LocalUserNotificationCenter::flush()
{
    std::lock_guard storeLock(m_storeMutex);
    std::vector<UserNotificationStoreChange> changes;
    uint64_t upTo;
    {
        std::lock_guard lock(m_mutex);
        changes.swap(m_journal);
        upTo = m_journalSeq;
    }
    // True here only says there was nothing left to write. Whether an earlier change failed is
    // found in m_failedWrites, which is why writeThrough looks there.
    if (changes.empty())
        return true;
    bool stored = true;
    if (m_deps.store) {
        auto written = m_deps.store->apply(changes);
        if (!written.ok()) {
            stored = false;
            // The range covers exactly this batch: with m_writtenSeq at 10 and upTo at 13 it is 11
            // to 13. It must be built before m_writtenSeq moves on below.
            m_failedWrites.emplace_back(m_writtenSeq + 1, upTo,
                notificationError(NotificationFailure::NotStored, written.error().description));
            if (m_deps.report)
                m_deps.report("Notification store could not be written: " + written.error().description);
            // Still under m_storeMutex, so no other batch can be applied between the failure and
            // the reload.
            restoreFromStore();
        }
    }
    // Advances after a failure too: the failed batch is not written again, and only its range and
    // error are remembered.
    m_writtenSeq = upTo;
    if (!stored)
        arm(); // what was restored may be due earlier
    return stored;
}

// Called by flush with m_storeMutex held and m_mutex free; adopt needs the latter, so it is taken
// here once loading is over.
void LocalUserNotificationCenter::restoreFromStore()
{
    // The failed batch was rolled back: memory goes back to what the store
    // holds, plus what was changed since the batch was taken, so that
    // nothing is shown as kept that is not.
    auto loaded = m_deps.store->load();
    // With nothing to go back to, memory stays as it was.
    if (!loaded.ok()) {
        if (m_deps.report)
            m_deps.report("Notification store could not be read back: " + loaded.error().description);
        return;
    }
    auto snapshot = std::move(loaded).value();
    std::lock_guard lock(m_mutex);
    // The journal is applied to the copy but not emptied, so the next flush still writes it. If
    // the store holds A, the failed batch added B and C was added since, memory ends with A and C.
    applyToSnapshot(snapshot, m_journal);
    adopt(std::move(snapshot));
}

// Returns the error of the batch that held this change, or nothing if it was kept.
std::optional<Error> LocalUserNotificationCenter::writeThrough(uint64_t seq)
{
    // The result is ignored because it speaks of the batch written now, while the change may have
    // gone out in an earlier one. A change numbered 12 is looked up by range and matches a failed
    // batch of 11 to 13.
    flush();
    std::lock_guard storeLock(m_storeMutex);
    for (auto& [from, to, error] : m_failedWrites)
        if (seq >= from && seq <= to)
            return error;
    return std::nullopt;
}

// Hands the write to the serial queue, so callers do not wait for the store. Changes recorded
// before the first such task runs share its batch; the later tasks find the journal empty and only
// look up their own number. An empty completion is allowed.
void LocalUserNotificationCenter::completeAfterWrite(uint64_t seq, std::function<void(std::optional<Error>)> completion)
{
    if (!m_queue)
        return;
    m_queue->post([weak = weak_from_this(), seq, completion = std::move(completion)] {
        std::optional<Error> error;
        if (auto self = weak.lock())
            error = self->writeThrough(seq);
        if (completion)
            completion(std::move(error));
    });
}

// The date a new request first fires, or nothing. An empty result means a refusal only when error
// is set as well. It takes no lock and must not start to, as addAll calls it with m_mutex held.
std::optional<Date> LocalUserNotificationCenter::firstFire(const NotificationRequest& request, Date now,
    std::optional<Error>& error) const
{
    // A request without a trigger is due at once.
    if (!request.trigger)
        return now;
    if (auto* interval = std::get_if<TimeIntervalTrigger>(&*request.trigger)) {
        // Written as a negated comparison so that NaN is refused as well, since every comparison
        // with it is false; isfinite then catches infinity.
        if (!(interval->seconds > 0) || !std::isfinite(interval->seconds)) {
            error = notificationError(NotificationFailure::InvalidTrigger, "The time interval must be greater than 0.");
            return std::nullopt;
        }
        // So 59.9 seconds is accepted for a single firing but refused for a repeating one.
        if (interval->repeats && interval->seconds < 60) {
            error = notificationError(NotificationFailure::InvalidTrigger, "The time interval must be at least 60 if repeating.");
            return std::nullopt;
        }
        // A date the interval was measured to stays that date, however long
        // the request took to get here.
        if (interval->firstDate)
            return *interval->firstDate;
        return plusSeconds(now, interval->seconds);
    }
    auto& calendar = std::get<CalendarTrigger>(*request.trigger);
    return m_deps.calendar->nextMatch(calendar.components, now);
}

// The next date of an entry that has just fired, or nothing when it is done and should leave the
// pending list.
std::optional<Date> LocalUserNotificationCenter::rearm(const Pending& pending, Date fired, Date now) const
{
    if (!pending.request->trigger)
        return std::nullopt;
    if (auto* interval = std::get_if<TimeIntervalTrigger>(&*pending.request->trigger)) {
        if (!interval->repeats)
            return std::nullopt;
        // The fixed interval counts from the fire date, not from when we got
        // to it; occurrences missed meanwhile are skipped.
        double behind = std::chrono::duration<double>(now.time - fired.time).count();
        // Always lands after now. With a 60 second interval fired at 12:00:00 and handled at
        // 12:02:30, behind is 150, the floor of 2.5 is 2, steps is 3 and the next date is
        // 12:03:00. Handled on time, steps is 1; exactly 120 seconds late it is 3, not 2.
        double steps = std::floor(behind / interval->seconds) + 1;
        return plusSeconds(fired, steps * interval->seconds);
    }
    auto& calendar = std::get<CalendarTrigger>(*pending.request->trigger);
    if (!calendar.repeats)
        return std::nullopt;
    // Searched from now and not from the fire date, which skips missed occurrences. The match has
    // to be later than now, or the loop in fireDueNow would take the same entry again.
    return m_deps.calendar->nextMatch(calendar.components, now);
}

// Arming is kept apart from firing because fireDueNow returns early in several places, and a timer
// for the next date is needed after each of them.
void LocalUserNotificationCenter::fireDue()
{
    fireDueNow();
    arm();
}

// Moves what is due to the delivered list in memory, writes it, then presents it. Presenting waits
// for the write so that a notification is not shown while the store still has it pending and would
// fire it again.
void LocalUserNotificationCenter::fireDueNow()
{
    std::vector<std::pair<uint64_t, DeliveredNotification>> fired;
    {
        std::lock_guard lock(m_mutex);
        auto now = m_deps.clock->now();
        // After a failed write nothing fires until the retry date, not even requests that fall due
        // in between. arm takes the same date into account.
        if (m_retryFiringAt && now < *m_retryFiringAt)
            return;
        m_retryFiringAt.reset();
        // m_due is ordered by date and then position, so the earliest comes first and requests due
        // at the same moment fire in the order they were added. Reading the clock once keeps the
        // loop bounded.
        while (!m_due.empty() && m_due.begin()->first <= now) {
            auto [when, position] = *m_due.begin();
            m_due.erase(m_due.begin());
            auto it = m_pending.find(position);
            if (it == m_pending.end())
                continue;
            auto& pending = it->second;
            // Dated by its fire moment: the same as now for the thread that
            // woke for it, and the moment it was due for one caught up late.
            DeliveredNotification delivered { *pending.request, when };
            // At most one delivered entry per identifier: a repeating request replaces its last
            // delivery in the list.
            std::erase_if(m_delivered, [&](auto& d) { return d.second.request.identifier == pending.request->identifier; });
            // A fresh position, apart from the pending one, identifies this firing;
            // confirmPresented uses it later.
            auto deliveredPosition = m_nextPosition++;
            m_delivered.emplace_back(deliveredPosition, delivered);
            // Moved from pending to delivered in the same transaction (the
            // flush below), marked to be shown until the presenter confirms.
            record(StoreChange::PutDelivered { pending.request, when, deliveredPosition, false });
            // A repeating request keeps its position and its place among the pending ones; only
            // its date changes, in the entry and in m_due together.
            if (auto next = rearm(pending, when, now)) {
                pending.nextFire = next;
                m_due.emplace(*next, position);
                record(StoreChange::PutPending { pending.request, next, position });
            } else {
                // Copied first, because pending refers into the entry erased below. The m_due key
                // is already gone, taken out at the top of the loop.
                auto identifier = pending.request->identifier;
                m_pendingIds.erase(identifier);
                m_pending.erase(it);
                record(StoreChange::RemovePending { { identifier } });
            }
            fired.emplace_back(deliveredPosition, std::move(delivered));
        }
    }
    if (fired.empty())
        return;
    // Called after m_mutex is released, since flush takes both mutexes and may rebuild the lists
    // that the loop above was changing.
    if (!flush()) {
        // Not moved to delivered on disk: they stay pending (memory follows
        // the store) and fire once writing works again.
        std::lock_guard lock(m_mutex);
        // A failure at 10:00:00 holds firing back until 10:00:30. The timer that flush armed may
        // wake earlier; it then meets the check at the top, and fireDue arms again for the retry
        // date.
        m_retryFiringAt = plusSeconds(m_deps.clock->now(), kFiringRetrySeconds);
        return;
    }
    present(std::move(fired));
}

// Decides on the main queue how each fired notification is shown. Every path that ends without
// showing it still confirms it; otherwise the store would keep it as unpresented and it would come
// up again at the next start.
void LocalUserNotificationCenter::present(std::vector<std::pair<uint64_t, DeliveredNotification>> fired)
{
    // With no main queue there is nowhere to show anything, so all are confirmed straight away.
    if (!m_deps.mainQueue) {
        for (auto& [position, n] : fired)
            confirmPresented(n.request.identifier, position);
        return;
    }
    // A center gone before this runs leaves them unpresented in the store:
    // the next owner shows them.
    m_deps.mainQueue->post([weak = weak_from_this(), fired = std::move(fired)] {
        auto self = weak.lock();
        if (!self)
            return;
        CALVENTO_CHECK_SEQUENCE(self->m_mainSequence);
        // Holds the center weakly because the delegate may keep the answer callback built on it
        // for as long as it likes.
        auto show = [weak](const DeliveredNotification& n, uint64_t position, uint32_t options) {
            auto self = weak.lock();
            if (!self)
                return;
            CALVENTO_CHECK_SEQUENCE(self->m_mainSequence);
            // The Alert bit is dropped before options is tested, so an answer of Alert alone ends
            // as 0 and shows nothing.
            options &= ~PresentationOption::Alert;
            if (self->m_deps.forAbsentApplication && !grants(self->authorizationStatus()))
                options = 0; // fired all the same, as it would have been in the application
            // Done before the presenter is looked at, so the badge count changes even when there
            // is no presenter.
            if ((options & PresentationOption::Badge) && n.request.content.badge)
                self->setBadgeCount(*n.request.content.badge);
            if (!options || !self->m_deps.presenter) {
                self->confirmPresented(n.request.identifier, position);
                return;
            }
            // Held strongly: the confirmation must be stored even when the
            // center is being let go while the desktop is still answering.
            self->m_deps.presenter->showThen(n, options,
                [self, identifier = n.request.identifier, position] { self->confirmPresented(identifier, position); });
        };
        bool active = self->m_deps.application && self->m_deps.application->state() == ApplicationState::Active;
        std::shared_ptr<UserNotificationCenterDelegate> delegate;
        {
            // Only the pointer is fetched under the lock. The delegate is called without it, so it
            // can call back into the center without a deadlock.
            std::lock_guard lock(self->m_mutex);
            delegate = self->m_delegate.lock();
        }
        for (auto& [position, n] : fired) {
            // When the application is not active, or no application object is known, the delegate
            // is not asked and all options apply.
            if (!active) {
                show(n, position, PresentationOption::All);
                continue;
            }
            // An active application without a delegate shows nothing.
            if (!delegate) {
                self->confirmPresented(n.request.identifier, position);
                continue;
            }
            // The answer may come on another thread, so showing is posted back to the main queue.
            // The notification and position are copied because they live in the list this task
            // owns. If the delegate never answers, nothing is confirmed and the notification is
            // presented again at the next start.
            delegate->willPresent(n, [n = n, position = position, show, main = self->m_deps.mainQueue](uint32_t options) {
                main->post([n, position, show, options] { show(n, position, options); });
            });
        }
    });
}

// The position goes along with the identifier because a repeating request fires under the same
// identifier more than once. Takes m_mutex, so it must be called without it.
void LocalUserNotificationCenter::confirmPresented(const std::string& identifier, uint64_t position)
{
    uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        seq = record(StoreChange::Presented { identifier, position });
    }
    completeAfterWrite(seq, {});
}

size_t LocalUserNotificationCenter::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

AuthorizationStatus LocalUserNotificationCenter::authorizationStatus() const
{
    std::lock_guard lock(m_mutex);
    return m_authorization;
}

// The first key of m_due is the earliest date. A wait after a failed write is not reflected here.
std::optional<Date> LocalUserNotificationCenter::nextFireDate() const
{
    std::lock_guard lock(m_mutex);
    if (m_due.empty())
        return std::nullopt;
    return m_due.begin()->first;
}

// Makes sure a timer will wake no later than the next due date. Posted timers are not taken back:
// one whose request was removed wakes, finds nothing due and arms again. In modes other than
// Timed, nothing is posted.
void LocalUserNotificationCenter::arm()
{
    if (m_deps.mode != SchedulerMode::Timed || !m_queue)
        return;
    Date when;
    {
        std::lock_guard lock(m_mutex);
        if (m_due.empty())
            return;
        when = m_due.begin()->first;
        if (m_retryFiringAt && *m_retryFiringAt > when)
            when = *m_retryFiringAt;
        // An earlier timer is enough, because it arms the next one when it fires. With a timer at
        // 10:00, a request for 10:05 posts nothing, while one for 9:50 posts a second timer.
        if (!m_timers.empty() && *m_timers.begin() <= when)
            return;
        m_timers.insert(when);
    }
    m_queue->postAt(when, [weak = weak_from_this(), when] {
        if (auto self = weak.lock())
            self->timerFired(when);
    });
}

// The date must leave m_timers before fireDue runs. Otherwise arm would take this spent timer for
// one still to come, and nothing would wake the center again.
void LocalUserNotificationCenter::timerFired(Date when)
{
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_timers.find(when); it != m_timers.end())
            m_timers.erase(it);
    }
    fireDue(); // arms for the next date
}

// Answers with the settings as they were at the call, on the center's queue. The completion must
// not be empty, since it is called unchecked.
void LocalUserNotificationCenter::getNotificationSettings(std::function<void(NotificationSettings)> completion)
{
    NotificationSettings settings;
    {
        std::lock_guard lock(m_mutex);
        settings = { m_authorization, m_centerSetting };
    }
    if (m_queue)
        m_queue->post([settings, completion = std::move(completion)] { completion(settings); });
}

// Answers at once when the status is already decided, grants Provisional without a prompt, and
// otherwise waits for the prompt. Each completion runs on the center's queue.
void LocalUserNotificationCenter::requestAuthorization(uint32_t options,
    std::function<void(bool, std::optional<Error>)> completion)
{
    if (m_unavailable) {
        // Nobody is asked for what could not be kept.
        if (m_queue)
            m_queue->post([error = m_unavailable, completion = std::move(completion)] { completion(false, error); });
        return;
    }
    std::unique_lock lock(m_mutex);
    if (m_authorization != AuthorizationStatus::NotDetermined) {
        bool granted = grants(m_authorization);
        lock.unlock();
        if (m_queue)
            m_queue->post([granted, completion = std::move(completion)] { completion(granted, std::nullopt); });
        return;
    }
    // Allowed while a prompt is open: finishAuthorization then finds the status decided and leaves
    // it.
    if (options & AuthorizationOption::Provisional) {
        // Provisional authorization is granted quietly, without asking.
        m_authorization = AuthorizationStatus::Provisional;
        auto seq = record(StoreChange::SetAuthorization { m_authorization });
        lock.unlock();
        completeAfterWrite(seq, [completion = std::move(completion)](std::optional<Error> error) {
            completion(!error, std::move(error));
        });
        return;
    }
    // Requests made while a prompt is open join its waiters, and m_asking keeps a second prompt
    // from opening.
    m_authorizationWaiters.push_back(std::move(completion));
    if (m_asking)
        return;
    m_asking = true;
    lock.unlock();
    if (!m_deps.prompt) {
        // Nobody can be asked: not granted, and still to be asked later.
        answerWaitersUnasked();
        return;
    }
    m_deps.prompt->ask([weak = weak_from_this()](PermissionAnswer answer) {
        if (auto self = weak.lock())
            self->finishAuthorization(answer);
    });
}

// Called without m_mutex. The waiters and m_asking change under one lock, so a request arriving
// afterwards opens a prompt of its own instead of joining a list nobody will answer.
void LocalUserNotificationCenter::answerWaitersUnasked()
{
    std::vector<std::function<void(bool, std::optional<Error>)>> waiters;
    {
        std::lock_guard lock(m_mutex);
        waiters.swap(m_authorizationWaiters);
        m_asking = false;
    }
    for (auto& waiter : waiters)
        if (m_queue)
            m_queue->post([waiter = std::move(waiter)] { waiter(false, std::nullopt); });
}

void LocalUserNotificationCenter::finishAuthorization(PermissionAnswer answer)
{
    std::vector<std::function<void(bool, std::optional<Error>)>> waiters;
    if (answer == PermissionAnswer::NotAnswered) {
        // Not granted, and nothing stored: still to be asked.
        answerWaitersUnasked();
        return;
    }
    uint64_t seq;
    bool granted;
    {
        std::lock_guard lock(m_mutex);
        // A decision made meanwhile (privacy settings) wins over a late answer.
        if (m_authorization == AuthorizationStatus::NotDetermined)
            m_authorization = answer == PermissionAnswer::Granted ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
        // Taken from the status in force, not from the answer: if it was set to Denied while the
        // prompt was open, a late Granted still reports false.
        granted = grants(m_authorization);
        // Recorded even when the answer changed nothing, because the waiters need a sequence
        // number whose write they can wait for.
        seq = record(StoreChange::SetAuthorization { m_authorization });
        waiters.swap(m_authorizationWaiters);
        m_asking = false;
    }
    for (auto& waiter : waiters)
        completeAfterWrite(seq, [waiter = std::move(waiter), granted](std::optional<Error> error) {
            // A decision that could not be stored is no decision.
            waiter(granted && !error, std::move(error));
        });
}

// Adds a request, replacing a pending one with the same identifier. The replacement gets a new
// position and so moves to the end of the pending list.
void LocalUserNotificationCenter::add(NotificationRequest request, ErrorCompletion completion)
{
    auto now = m_deps.clock->now();
    std::optional<Error> error = m_unavailable;
    auto next = error ? std::optional<Date>() : firstFire(request, now, error);
    // Refused before anything is touched: an earlier pending request with this identifier stays in
    // place.
    if (error) {
        if (m_queue)
            m_queue->post([error, completion = std::move(completion)] {
                if (completion)
                    completion(error);
            });
        return;
    }
    uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        erasePending(request.identifier);
        auto position = m_nextPosition++;
        auto shared = std::make_shared<const NotificationRequest>(std::move(request));
        // The journal and the pending entry share one immutable request, so it is recorded here
        // before the next line moves the pointer away.
        seq = record(StoreChange::PutPending { shared, next, position });
        insertPending(std::move(shared), next, position);
    }
    // A request without a trigger has a date equal to now and so fires within this call. The same
    // clock reading is used for both, so it cannot be missed.
    if (next && *next <= now)
        fireDue();
    else
        arm();
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        // The exchange happens under the lock, so of several threads adding at once only one sees
        // itself as first.
        first = !std::exchange(m_scheduled, true) && bool(m_deps.firstScheduled);
    }
    if (first)
        completeAfterWrite(seq, [weak = weak_from_this(), completion = std::move(completion)](std::optional<Error> error) {
            // firstScheduled is called only after the request is stored, and before the caller's
            // own completion.
            if (auto self = weak.lock(); self && !error)
                self->m_deps.firstScheduled();
            if (completion)
                completion(std::move(error));
        });
    else
        completeAfterWrite(seq, std::move(completion));
}

// Adds many requests with a single write. errors has one entry per request in the same order, and
// a refused request does not stop the others. If two share an identifier, the later one replaces
// the earlier.
void LocalUserNotificationCenter::addAll(std::vector<NotificationRequest> requests, ErrorsCompletion completion)
{
    auto now = m_deps.clock->now();
    std::vector<std::optional<Error>> errors(requests.size());
    if (m_unavailable) {
        if (m_queue)
            m_queue->post([errors = std::vector<std::optional<Error>>(requests.size(), m_unavailable), completion = std::move(completion)]() mutable {
                if (completion)
                    completion(std::move(errors));
            });
        return;
    }
    bool dueNow = false;
    uint64_t seq = 0; // none recorded: no write can fail these
    bool first = false;
    {
        // One lock for the whole batch, so that one write holds all of it.
        std::lock_guard lock(m_mutex);
        m_journal.reserve(m_journal.size() + requests.size());
        m_pendingIds.reserve(m_pendingIds.size() + requests.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            auto& request = requests[i];
            auto next = firstFire(request, now, errors[i]);
            if (errors[i])
                continue;
            dueNow = dueNow || (next && *next <= now);
            erasePending(request.identifier);
            auto position = m_nextPosition++;
            auto shared = std::make_shared<const NotificationRequest>(std::move(request));
            // The last number stands for the whole batch: three requests recorded as 21, 22 and 23
            // leave seq at 23, and the lock keeps a flush from splitting them.
            seq = record(StoreChange::PutPending { shared, next, position });
            insertPending(std::move(shared), next, position);
        }
        // A batch in which every request was refused does not use up the first-scheduled call.
        if (seq)
            first = !std::exchange(m_scheduled, true) && bool(m_deps.firstScheduled);
    }
    if (dueNow)
        fireDue();
    else
        arm();
    completeAfterWrite(seq, [weak = weak_from_this(), first, errors = std::move(errors), completion = std::move(completion)](
                                std::optional<Error> written) mutable {
        if (auto self = weak.lock(); self && first && !written)
            self->m_deps.firstScheduled();
        // A failed write is reported for the accepted requests only; a refused one keeps its own
        // reason.
        if (written)
            for (auto& error : errors)
                if (!error)
                    error = written;
        if (completion)
            completion(std::move(errors));
    });
}

void LocalUserNotificationCenter::getPendingNotificationRequests(std::function<void(std::vector<NotificationRequest>)> completion)
{
    // Copied after the lock, on a few threads for a long list: copying
    // 10,000 took about 8 ms.
    auto shared = sharedPending();
    // Sized in advance so that each thread assigns to its own elements and needs no lock. The
    // source requests are const and kept alive by shared.
    std::vector<NotificationRequest> list(shared.size());
    splitWork(shared.size(), kSplitWorkFrom, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            list[i] = *shared[i];
    });
    if (m_queue)
        m_queue->post([list = std::move(list), completion = std::move(completion)]() mutable { completion(std::move(list)); });
}

// Copies only pointers. What the caller receives does not change later, because replacing a
// request creates a new object.
void LocalUserNotificationCenter::getPendingNotificationRequestsShared(std::function<void(SharedRequests)> completion)
{
    auto shared = sharedPending();
    if (m_queue)
        m_queue->post([shared = std::move(shared), completion = std::move(completion)]() mutable { completion(std::move(shared)); });
}

// Takes m_mutex itself. The result follows the positions, that is, the order in which requests
// were added.
LocalUserNotificationCenter::SharedRequests LocalUserNotificationCenter::sharedPending()
{
    SharedRequests shared;
    std::lock_guard lock(m_mutex);
    shared.reserve(m_pending.size());
    for (auto& [position, pending] : m_pending)
        shared.push_back(pending.request);
    return shared;
}

// Identifiers that are not pending are ignored in memory but still recorded. No timer is
// cancelled; one that wakes for a removed request finds nothing due.
void LocalUserNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>& identifiers)
{
    if (m_unavailable)
        return;
    uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        for (auto& identifier : identifiers)
            erasePending(identifier);
        seq = record(StoreChange::RemovePending { identifiers });
    }
    completeAfterWrite(seq, {});
}

void LocalUserNotificationCenter::removeAllPendingNotificationRequests()
{
    if (m_unavailable)
        return;
    uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        // All three indexes are cleared together; a key left in m_due would keep waking the timer
        // for nothing.
        m_pending.clear();
        m_pendingIds.clear();
        m_due.clear();
        seq = record(StoreChange::RemoveAllPending {});
    }
    completeAfterWrite(seq, {});
}

// Delivered entries are held by value, so unlike the pending ones they are copied under the lock.
void LocalUserNotificationCenter::getDeliveredNotifications(std::function<void(std::vector<DeliveredNotification>)> completion)
{
    std::vector<DeliveredNotification> list;
    {
        std::lock_guard lock(m_mutex);
        list.reserve(m_delivered.size());
        for (auto& [position, delivered] : m_delivered)
            list.push_back(delivered);
    }
    if (m_queue)
        m_queue->post([list = std::move(list), completion = std::move(completion)]() mutable { completion(std::move(list)); });
}

void LocalUserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers)
{
    if (m_unavailable)
        return;
    uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_delivered, [&](auto& d) {
            return std::find(identifiers.begin(), identifiers.end(), d.second.request.identifier) != identifiers.end();
        });
        seq = record(StoreChange::RemoveDelivered { identifiers });
    }
    completeAfterWrite(seq, {});
    // The identifiers are copied into the task, as the caller's list may be gone when it runs. The
    // presenter is told without waiting for the write.
    if (m_deps.mainQueue && m_deps.presenter)
        m_deps.mainQueue->post([presenter = m_deps.presenter, identifiers] { presenter->withdraw(identifiers); });
}

void LocalUserNotificationCenter::removeAllDeliveredNotifications()
{
    if (m_unavailable)
        return;
    uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        m_delivered.clear();
        seq = record(StoreChange::RemoveAllDelivered {});
    }
    completeAfterWrite(seq, {});
    if (m_deps.mainQueue && m_deps.presenter)
        m_deps.mainQueue->post([presenter = m_deps.presenter] { presenter->withdrawAll(); });
}

void LocalUserNotificationCenter::setNotificationCategories(std::vector<NotificationCategory> categories)
{
    if (m_unavailable)
        return;
    uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        // Copied here because the next line moves the list into the journal.
        m_categories = categories;
        seq = record(StoreChange::SetCategories { std::move(categories) });
    }
    completeAfterWrite(seq, {});
}

void LocalUserNotificationCenter::getNotificationCategories(std::function<void(std::vector<NotificationCategory>)> completion)
{
    std::vector<NotificationCategory> list;
    {
        std::lock_guard lock(m_mutex);
        list = m_categories;
    }
    if (m_queue)
        m_queue->post([list = std::move(list), completion = std::move(completion)]() mutable { completion(std::move(list)); });
}

// The presenter hears of the new count without waiting for the write; completion, which may be
// empty, does wait.
void LocalUserNotificationCenter::setBadgeCount(int64_t count, ErrorCompletion completion)
{
    if (m_unavailable) {
        if (m_queue && completion)
            m_queue->post([error = m_unavailable, completion = std::move(completion)] { completion(error); });
        return;
    }
    uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        m_badge = count;
        seq = record(StoreChange::SetBadge { count });
    }
    completeAfterWrite(seq, std::move(completion));
    if (m_deps.mainQueue && m_deps.presenter)
        m_deps.mainQueue->post([presenter = m_deps.presenter, count] { presenter->badgeChanged(count); });
}

int64_t LocalUserNotificationCenter::badgeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_badge;
}

void LocalUserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate)
{
    // Locked before the weak pointer is moved away. If the delegate is already gone, the kept
    // answers stay for one set later.
    auto strong = delegate.lock();
    {
        std::lock_guard lock(m_mutex);
        m_delegate = std::move(delegate);
    }
    if (strong && !m_deps.forAbsentApplication)
        deliverKeptAnswers(std::move(strong));
}

// Hands over answers stored while the application was not running. The swap makes sure that
// setting a delegate again does not deliver them twice in one run.
void LocalUserNotificationCenter::deliverKeptAnswers(std::shared_ptr<UserNotificationCenterDelegate> delegate)
{
    std::vector<StoredAnswer> answers;
    {
        std::lock_guard lock(m_mutex);
        answers.swap(m_answers);
    }
    if (answers.empty() || !m_deps.mainQueue)
        return;
    // Each leaves the store only once the delegate has taken it: a crash
    // before then hands it over again at the next start.
    m_deps.mainQueue->post([weak = weak_from_this(), delegate = std::move(delegate), answers = std::move(answers)] {
        for (auto& answer : answers)
            delegate->didReceive(answer.response, [weak, position = answer.position] {
                // The delegate may finish after the center is gone; the answer then stays in the
                // store and is delivered again at the next start.
                auto self = weak.lock();
                if (!self)
                    return;
                uint64_t seq;
                {
                    std::lock_guard lock(self->m_mutex);
                    seq = self->record(StoreChange::RemoveAnswer { position });
                }
                self->completeAfterWrite(seq, {});
            });
    });
}

// Overrides the status even while a prompt is open. The requests waiting for that prompt are not
// answered here but when it closes.
void LocalUserNotificationCenter::setAuthorizationStatus(AuthorizationStatus status)
{
    if (m_unavailable)
        return;
    uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        m_authorization = status;
        seq = record(StoreChange::SetAuthorization { status });
    }
    completeAfterWrite(seq, {});
}

void LocalUserNotificationCenter::setNotificationCenterSetting(NotificationSetting setting)
{
    if (m_unavailable)
        return;
    uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        m_centerSetting = setting;
        seq = record(StoreChange::SetCenterSetting { setting });
    }
    completeAfterWrite(seq, {});
}

// Takes the user's answer to a delivered notification, removes it from the list and passes the
// answer to the delegate, or first stores it when acting for an absent application.
void LocalUserNotificationCenter::receiveResponse(const std::string& identifier, std::string actionIdentifier,
    std::optional<std::string> userText)
{
    if (m_unavailable)
        return; // nothing was delivered
    std::optional<NotificationResponse> response;
    uint64_t seq;
    {
        std::lock_guard lock(m_mutex);
        // Searched from the back, so the newest entry is found first. A second answer to the same
        // notification finds nothing and is ignored.
        auto it = std::find_if(m_delivered.rbegin(), m_delivered.rend(),
            [&](auto& d) { return d.second.request.identifier == identifier; });
        if (it == m_delivered.rend())
            return;
        // Copied because the entry is erased next. The base of a reverse iterator points one past
        // its element, so it takes std::next to reach the element itself.
        auto notification = it->second;
        // The user has handled it: it leaves the list either way.
        m_delivered.erase(std::next(it).base());
        seq = record(StoreChange::RemoveDelivered { { identifier } });
        bool report = true;
        // A dismissal is reported only if the notification's category is known and asks for it;
        // any other action is always reported.
        if (actionIdentifier == kDismissActionIdentifier) {
            auto category = std::find_if(m_categories.begin(), m_categories.end(),
                [&](auto& c) { return c.identifier == notification.request.content.categoryIdentifier; });
            report = category != m_categories.end() && (category->options & CategoryOption::CustomDismissAction);
        }
        if (report)
            response = NotificationResponse { std::move(notification), std::move(actionIdentifier), std::move(userText) };
        if (response && m_deps.forAbsentApplication) {
            // Stored with its removal from the list, in one batch.
            auto position = m_nextPosition++;
            // seq moves on to the later number. Both changes are recorded under the same lock, so
            // waiting for this one covers the removal as well.
            seq = record(StoreChange::PutAnswer { *response, position });
        }
    }
    if (!response || !m_deps.mainQueue) {
        completeAfterWrite(seq, {});
        return;
    }
    // The delegate is looked up when this runs on the main queue, not when the answer arrived, so
    // one set in between still receives it.
    auto tell = [weak = weak_from_this(), response = std::move(*response)] {
        auto self = weak.lock();
        if (!self)
            return;
        CALVENTO_CHECK_SEQUENCE(self->m_mainSequence);
        std::shared_ptr<UserNotificationCenterDelegate> delegate;
        {
            std::lock_guard lock(self->m_mutex);
            delegate = self->m_delegate.lock();
        }
        if (delegate)
            delegate->didReceive(response, [] { });
    };
    // The application is running, so the delegate is told without waiting for the write.
    if (!m_deps.forAbsentApplication) {
        completeAfterWrite(seq, {});
        m_deps.mainQueue->post(std::move(tell));
        return;
    }
    // The agent starts the application only once the answer is stored.
    completeAfterWrite(seq, [main = m_deps.mainQueue, tell = std::move(tell)](std::optional<Error>) mutable {
        main->post(std::move(tell));
    });
}

} // namespace calvento::platform
