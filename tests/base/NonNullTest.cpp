// A dependency that is not handed over stops the program at start-up with a
// message naming the missing type and the place that handed it over.

#include "base/NonNull.h"
#include "platform/presentation/PresentationContext.h"
#include "ports/testing/ManualQueue.h"
#include "services/share/ShareService.h"

#include <gtest/gtest.h>

namespace calvento {
namespace {

TEST(NonNull, HoldsWhatItWasGiven)
{
    auto number = std::make_shared<int>(7);
    NonNull<int> held(number);
    EXPECT_EQ(*held, 7);
    EXPECT_EQ(held.get(), number.get());
    std::shared_ptr<int> back = held;
    EXPECT_EQ(back, number);
}

TEST(NonNull, AMissingDependencyIsAStartUpErrorNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto pump = std::make_shared<testing::Pump>();
    std::shared_ptr<platform::TaskQueue> mainQueue = pump->makeQueue("main");
    EXPECT_DEATH((void)(share::ShareService::Dependencies { mainQueue, std::shared_ptr<platform::PresentationContext>() }),
        "calvento: missing dependency: no calvento::platform::PresentationContext was handed over at .*NonNullTest.cpp");
    EXPECT_DEATH((void)NonNull<int>(std::shared_ptr<int>()), "missing dependency: no int was handed over");
}

} // namespace
} // namespace calvento
