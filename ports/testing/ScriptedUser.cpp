/*
 * Plays the user by turning each scripted step into a kind of target and an action on the matching
 * controller. The steps go through act(), which either parks the action until a fitting controller
 * is shown or posts it to the main queue for one already on screen. The presenter's shown hook
 * releases the parked actions. Both routes check a weak token first, so a hook or task that
 * outlives the user does nothing.
 */
#include "ports/testing/ScriptedUser.h"

namespace calvento::testing {

ScriptedUser::ScriptedUser(std::shared_ptr<TestingPresenter> presenter) : m_presenter(std::move(presenter))
{
    m_presenter->onShown.push_back([this, alive = std::weak_ptr(m_alive)](platform::ViewController& c) {
        if (alive.lock())
            shown(c);
    });
}

// One controller can fit two targets: a browser presented as a popover matches both Browser and
// Popover.
bool ScriptedUser::fits(Target target, platform::ViewController& controller)
{
    switch (target) {
    case Target::Browser:
        return dynamic_cast<TestingBrowser*>(&controller) != nullptr;
    case Target::ShareSheet:
        return dynamic_cast<TestingShareSheet*>(&controller) != nullptr;
    case Target::Popover:
        return controller.modalPresentationStyle() == platform::ModalPresentationStyle::Popover;
    }
    return false;
}

std::shared_ptr<platform::ViewController> ScriptedUser::find(Target target) const
{
    // The user can only reach the topmost controller of its kind.
    auto chain = m_presenter->chain();
    // The chain runs bottom-up, so the reverse walk meets the topmost match first. With a share
    // sheet over a browser, Browser still finds the browser underneath.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (fits(target, **it))
            return *it;
    return nullptr;
}

bool ScriptedUser::act(Target target, When when, Action action)
{
    // Waits for the next show even if a fitting controller is already on screen; true here means
    // the action was parked, not that it ran.
    if (when == When::OnceShown) {
        m_waiting.push_back({ target, std::move(action) });
        return true;
    }
    if (!find(target))
        return false;
    // The user's input arrives on the main thread, like any other event.
    m_presenter->later([this, alive = std::weak_ptr(m_alive), target, action = std::move(action)] {
        if (!alive.lock())
            return;
        // Looked up again because the chain may have changed before this turn; if nothing fits any
        // more the action is dropped, although act() has already returned true.
        if (auto controller = find(target))
            action(*controller);
    });
    return true;
}

void ScriptedUser::shown(platform::ViewController& controller)
{
    // Every action waiting for this kind of controller, in the order scripted.
    std::vector<Action> due;
    // Due actions are moved out before any runs, since an action may script another step and
    // change m_waiting during the walk. A step added that way waits for the next show.
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (fits(it->target, controller)) {
            due.push_back(std::move(it->action));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& action : due)
        action(controller);
}

bool ScriptedUser::pageFinishesLoading(LoadOutcome outcome, When when)
{
    return act(Target::Browser, when, [outcome](platform::ViewController& c) {
        // The cast holds because act() hands over only controllers that fits() matched as a
        // TestingBrowser.
        static_cast<TestingBrowser&>(c).finishInitialLoad(outcome == LoadOutcome::Succeeds);
    });
}

bool ScriptedUser::pressDone(When when)
{
    return act(Target::Browser, when, [](platform::ViewController& c) { static_cast<TestingBrowser&>(c).pressDone(); });
}

bool ScriptedUser::dismissPopover(When when)
{
    return act(Target::Popover, when, [](platform::ViewController& c) { c.userDidDismissPopover(); });
}

bool ScriptedUser::pickActivity(std::string activityType, When when)
{
    return act(Target::ShareSheet, when, [activityType = std::move(activityType)](platform::ViewController& c) {
        static_cast<TestingShareSheet&>(c).finish(activityType, true, std::nullopt);
    });
}

bool ScriptedUser::completeUnnamedActivity(When when)
{
    return act(Target::ShareSheet, when,
        [](platform::ViewController& c) { static_cast<TestingShareSheet&>(c).finish(std::nullopt, true, std::nullopt); });
}

bool ScriptedUser::cancelSheet(When when)
{
    // No activity, not completed and no error together make a cancel; failSheet() differs only in
    // passing an error.
    return act(Target::ShareSheet, when,
        [](platform::ViewController& c) { static_cast<TestingShareSheet&>(c).finish(std::nullopt, false, std::nullopt); });
}

bool ScriptedUser::failSheet(Error error, When when)
{
    return act(Target::ShareSheet, when, [error = std::move(error)](platform::ViewController& c) {
        static_cast<TestingShareSheet&>(c).finish(std::nullopt, false, error);
    });
}

} // namespace calvento::testing
