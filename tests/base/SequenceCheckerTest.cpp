// A sequence checker binds to the thread that first asks and catches a use
// from any other.

#include "base/SequenceChecker.h"
#include "ports/testing/BridgeHarness.h"

#include <gtest/gtest.h>

#include <thread>

namespace calvento {
namespace {

TEST(SequenceChecker, BindsToTheFirstThreadThatAsks)
{
    SequenceChecker checker;
    bool other = false;
    // Joining before `other` is read makes the write visible here. The checker stays bound to that
    // thread although it has ended, so this thread's first question gets false.
    std::thread([&] { other = checker.calledOnValidSequence(); }).join();
    EXPECT_TRUE(other);
    EXPECT_FALSE(checker.calledOnValidSequence());
    // Detaching forgets the finished thread. The next question binds the checker to this thread,
    // and the one after it comes from the same thread.
    checker.detach();
    EXPECT_TRUE(checker.calledOnValidSequence());
    EXPECT_TRUE(checker.calledOnValidSequence());
}

TEST(SequenceChecker, ACheckFromAnotherThreadStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SequenceChecker checker;
    checker.check();
    // The threadsafe style runs the test again in a child process, so the check above binds the
    // checker there too before the new thread uses it.
    EXPECT_DEATH(std::thread([&] { checker.check(); }).join(), "sequence check failed: .* is bound to thread");
}

TEST(SequenceChecker, TheBridgeIsUsedOnTheMainThreadOnly)
{
#if !CALVENTO_SEQUENCE_CHECKS
    GTEST_SKIP() << "sequence checks are made in debug and sanitizer builds";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::BridgeHarness h;
    h.start();
    h.listen("Nothing", "event");
    EXPECT_DEATH(std::thread([&] { h.bridge().documentGone(); }).join(), "sequence check failed: .*documentGone");
#endif
}

} // namespace
} // namespace calvento
