/*
 * Replays a list of changes, in order, on an in-memory snapshot. Pending requests and delivered
 * notifications are keyed by identifier, answers by position, and all three lists stay sorted by
 * ascending position because entries go in through one sorted insert. A put first erases the entry
 * with the same key, so it replaces and may also move it. Removing something that is not there
 * changes nothing.
 */
#include "platform/notifications/UserNotificationStore.h"

#include <algorithm>

namespace calvento::platform {

namespace {

template<typename T, typename Key>
void eraseIdentifiers(std::vector<T>& list, const std::vector<std::string>& identifiers, Key key)
{
    std::erase_if(list, [&](const T& item) {
        return std::find(identifiers.begin(), identifiers.end(), key(item)) != identifiers.end();
    });
}

// Needs a list already sorted by position. upper_bound finds the first larger position, so an
// equal one goes after those present: into 1, 3, 5 a new 3 lands between the old 3 and 5.
template<typename T>
void insertByPosition(std::vector<T>& list, T entry)
{
    auto at = std::upper_bound(list.begin(), list.end(), entry.position,
        [](uint64_t position, const T& item) { return position < item.position; });
    list.insert(at, std::move(entry));
}

} // namespace

void applyToSnapshot(UserNotificationSnapshot& s, const std::vector<UserNotificationStoreChange>& changes)
{
    auto pendingId = [](const StoredPendingRequest& p) -> const std::string& { return p.request.identifier; };
    auto deliveredId = [](const StoredDeliveredNotification& d) -> const std::string& {
        return d.notification.request.identifier;
    };
    for (auto& change : changes) {
        // Each alternative arrives as a const reference, so decay_t must strip that before the
        // type comparison. The chain has no final else: a new kind of change compiles without a
        // branch but does nothing.
        std::visit(
            [&](auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, StoreChange::PutPending>) {
                    eraseIdentifiers(s.pending, { c.request->identifier }, pendingId);
                    insertByPosition(s.pending, StoredPendingRequest { *c.request, c.nextFire, c.position });
                } else if constexpr (std::is_same_v<C, StoreChange::RemovePending>) {
                    eraseIdentifiers(s.pending, c.identifiers, pendingId);
                } else if constexpr (std::is_same_v<C, StoreChange::RemoveAllPending>) {
                    s.pending.clear();
                } else if constexpr (std::is_same_v<C, StoreChange::PutDelivered>) {
                    eraseIdentifiers(s.delivered, { c.request->identifier }, deliveredId);
                    insertByPosition(s.delivered, StoredDeliveredNotification { { *c.request, c.date }, c.position, c.presented });
                } else if constexpr (std::is_same_v<C, StoreChange::Presented>) {
                    // Both position and identifier must match, so a late confirmation for a
                    // replaced notification does not mark its successor, which has the same
                    // identifier at another position.
                    for (auto& d : s.delivered)
                        if (d.position == c.position && d.notification.request.identifier == c.identifier)
                            d.presented = true;
                } else if constexpr (std::is_same_v<C, StoreChange::PutAnswer>) {
                    // Matched by position alone, so several answers to one identifier can wait
                    // side by side.
                    std::erase_if(s.answers, [&](auto& a) { return a.position == c.position; });
                    insertByPosition(s.answers, StoredAnswer { c.response, c.position });
                } else if constexpr (std::is_same_v<C, StoreChange::RemoveAnswer>) {
                    std::erase_if(s.answers, [&](auto& a) { return a.position == c.position; });
                } else if constexpr (std::is_same_v<C, StoreChange::RemoveDelivered>) {
                    eraseIdentifiers(s.delivered, c.identifiers, deliveredId);
                } else if constexpr (std::is_same_v<C, StoreChange::RemoveAllDelivered>) {
                    s.delivered.clear();
                } else if constexpr (std::is_same_v<C, StoreChange::SetCategories>) {
                    s.categories = c.categories;
                } else if constexpr (std::is_same_v<C, StoreChange::SetAuthorization>) {
                    s.authorization = c.status;
                } else if constexpr (std::is_same_v<C, StoreChange::SetCenterSetting>) {
                    s.centerSetting = c.setting;
                } else if constexpr (std::is_same_v<C, StoreChange::SetBadge>) {
                    s.badge = c.count;
                }
            },
            change);
    }
}

} // namespace calvento::platform
