/*
 * Builds the list of notification categories from the web layer's action types.
 * categoriesForActionTypes walks the types, makeAction turns each nested action into a platform
 * action, and firstTrueOption reduces the boolean keys of either to a single option value. Entries
 * without an id are logged and skipped, so one bad entry does not stop the rest.
 */
#include "services/local-notifications/ActionTypes.h"

namespace calvento::local_notifications {

namespace {

inline constexpr std::string_view kGeneralCategory = "GENERAL";
inline constexpr std::string_view kActionTypeWithoutId = "Action type must have an id field";
inline constexpr std::string_view kActionWithoutId = "Action must have an id field";

// Table order is precedence, so reordering a table changes results when several keys are true. A
// missing key counts as false, and 0 means no option.
template<size_t N>
uint32_t firstTrueOption(const Object& object, const std::pair<std::string_view, uint32_t> (&table)[N])
{
    for (auto& [key, option] : table)
        if (object.getBool(key, false))
            return option;
    return 0;
}

// At most one option each: the first key in table order that is true.
constexpr std::pair<std::string_view, uint32_t> kCategoryOptions[] = {
    { "iosCustomDismissAction", platform::CategoryOption::CustomDismissAction },
    { "iosAllowInCarPlay", platform::CategoryOption::AllowInCarPlay },
    { "iosHiddenPreviewsShowTitle", platform::CategoryOption::HiddenPreviewsShowTitle },
    { "iosHiddenPreviewsShowSubtitle", platform::CategoryOption::HiddenPreviewsShowSubtitle },
};
// An action with both "foreground" and "destructive" true gets Foreground only.
constexpr std::pair<std::string_view, uint32_t> kActionOptions[] = {
    { "foreground", platform::ActionOption::Foreground },
    { "destructive", platform::ActionOption::Destructive },
    { "requiresAuthentication", platform::ActionOption::AuthenticationRequired },
};

// Only a missing id makes this return nothing; a missing title becomes an empty one.
std::optional<platform::NotificationAction> makeAction(const Object& object)
{
    auto id = object.getString("id");
    if (!id)
        return std::nullopt;
    platform::NotificationAction action;
    action.identifier = std::string(*id);
    action.title = object.getString("title", "");
    action.options = firstTrueOption(object, kActionOptions);
    if (object.getBool("input", false)) {
        action.kind = platform::ActionKind::TextInput;
        // Without a send button title the platform's default input is shown,
        // and the placeholder with it.
        if (auto button = object.getString("inputButtonTitle")) {
            action.textInputButtonTitle = std::string(*button);
            action.textInputPlaceholder = object.getString("inputPlaceholder", "");
        }
    }
    return action;
}

} // namespace

std::vector<platform::NotificationCategory> categoriesForActionTypes(const Array& types, const Service& service)
{
    // Starts with one element, so the general category is at index 0 and the result is never
    // empty, even for an empty `types`.
    std::vector<platform::NotificationCategory> categories(1);
    categories[0].identifier = std::string(kGeneralCategory);
    categories[0].options = platform::CategoryOption::CustomDismissAction;
    for (auto& item : types) {
        auto* type = item.asObject();
        // The pointer is used unchecked because the caller guarantees objects here. The elements
        // of "actions" carry no such guarantee and are tested below.
        auto id = type->getString("id");
        if (!id) {
            service.logLine(kActionTypeWithoutId, LogLevel::Warn);
            continue;
        }
        platform::NotificationCategory category;
        category.identifier = std::string(*id);
        category.hiddenPreviewsBodyPlaceholder = type->getString("iosHiddenPreviewsBodyPlaceholder", "");
        if (auto* actions = type->getArray("actions")) {
            for (auto& element : *actions) {
                auto* object = element.asObject();
                // An element that is not an object is treated like an action without an id: same
                // warning, and the remaining actions are still read.
                auto action = object ? makeAction(*object) : std::nullopt;
                if (!action) {
                    service.logLine(kActionWithoutId, LogLevel::Warn);
                    continue;
                }
                category.actions.push_back(std::move(*action));
            }
        }
        category.options = firstTrueOption(*type, kCategoryOptions);
        // The category is added even when it has no actions left. Ids are not compared, so two
        // types with the same id, or one named "GENERAL", give separate entries in input order.
        categories.push_back(std::move(category));
    }
    return categories;
}

} // namespace calvento::local_notifications
