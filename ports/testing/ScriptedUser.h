#pragma once

// The user in front of the testing presenter. A test tells it what the user
// does, either now (to what is on screen; the input arrives on the main
// queue, so pump afterwards) or once the next browser or share sheet has been
// shown. An action for now returns false when there is nothing on screen to
// act on. The page's first load is scripted here too, since on a
// test machine nothing else would end it.

#include "platform/presentation/Presentation.h"
#include "ports/testing/TestingPresenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calvento::testing {

enum class When { Now, OnceShown };
enum class LoadOutcome { Succeeds, Fails };

class ScriptedUser {
public:
    explicit ScriptedUser(std::shared_ptr<TestingPresenter> presenter);

    // The in-app browser.
    bool pageFinishesLoading(LoadOutcome outcome, When when = When::Now);
    bool pressDone(When when = When::Now);
    // A click outside the topmost popover (a browser or a share sheet).
    bool dismissPopover(When when = When::Now);

    // The share sheet.
    bool pickActivity(std::string activityType, When when = When::Now);
    // An activity that completes without the platform naming it.
    bool completeUnnamedActivity(When when = When::Now);
    bool cancelSheet(When when = When::Now);
    bool failSheet(Error error, When when = When::Now);

    // Actions still waiting for their controller to be shown.
    size_t pending() const { return m_waiting.size(); }

private:
    enum class Target { Browser, ShareSheet, Popover };
    using Action = std::function<void(platform::ViewController&)>;
    bool act(Target target, When when, Action action);
    std::shared_ptr<platform::ViewController> find(Target target) const;
    static bool fits(Target target, platform::ViewController& controller);
    void shown(platform::ViewController& controller);

    struct Waiting {
        Target target;
        Action action;
    };
    std::shared_ptr<TestingPresenter> m_presenter;
    std::vector<Waiting> m_waiting;
    std::shared_ptr<int> m_alive { std::make_shared<int>(0) }; // the presenter's hook outlives us
};

} // namespace calvento::testing
