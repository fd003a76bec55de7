#include "model/cancellation.hpp"

#include <gtest/gtest.h>

namespace kt450 {
namespace {

TEST(Cancellation, LinkedSourceFollowsParentButNotTheOtherWay) {
  CancellationTokenSource parent;
  CancellationTokenSource child(parent.Token());
  CancellationTokenSource sibling(parent.Token());
  child.Cancel();
  EXPECT_TRUE(child.IsCancellationRequested());
  EXPECT_FALSE(parent.IsCancellationRequested());
  EXPECT_FALSE(sibling.IsCancellationRequested());
  parent.Cancel();
  EXPECT_TRUE(sibling.IsCancellationRequested());
}

TEST(Cancellation, NoneIsNeverCancelledAndRegistrationRunsOnce) {
  EXPECT_FALSE(CancellationToken::None().CanBeCanceled());
  EXPECT_NO_THROW(CancellationToken::None().ThrowIfCancellationRequested());
  CancellationTokenSource source;
  int calls = 0;
  CancellationRegistration registration(source.Token(), [&] { ++calls; });
  source.Cancel();
  source.Cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(source.Token().ThrowIfCancellationRequested(), OperationCanceledException);
}

}  // namespace
}  // namespace kt450
