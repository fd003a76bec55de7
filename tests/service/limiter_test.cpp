// The limiter "default" over real connections: one request at a time, the
// queue served oldest first, overflow refused at once, waiters that leave.

#include <gtest/gtest.h>

#include "test_host.hpp"
#include "test_routes.hpp"

namespace kt450::service::testing {
namespace {

std::string Hold(int n, bool wait = false) {
  return Request("GET", "/api/kt450/hold?n=" + std::to_string(n) + (wait ? "&wait=1" : ""));
}

TEST(Limiter, WaitingRequestsAreServedInArrivalOrder) {
  TestRoutesState state;
  TestHost host(false, WithTestRoutes(state));
  auto& limiter = host.Host().Limiter("default");
  Connection first(host.Port());
  first.Write(Hold(0, true));
  ASSERT_TRUE(state.HoldEntered.WaitFor());
  std::vector<std::unique_ptr<Connection>> waiting;
  for (int n : {3, 1, 2}) {
    waiting.push_back(std::make_unique<Connection>(host.Port()));
    waiting.back()->Write(Hold(n));
    ASSERT_TRUE(host.WaitUntil([&] { return limiter.QueuedCount() == waiting.size(); }));
  }
  // Routes outside the limiter are not held back by it.
  EXPECT_EQ(
      host.Send(Request("POST", "/api/kt450/calibrate", {"Content-Type: text/plain"}, "x")).Status,
      415);

  state.Release(host);

  EXPECT_EQ(first.Read().Body, R"("0")");
  for (auto& c : waiting) EXPECT_EQ(c->Read().Status, 200);
  EXPECT_EQ(host.OnServiceThread([&] { return state.Arrivals; }), (std::vector<int>{0, 3, 1, 2}));
}

TEST(Limiter, RequestBeyondAThousandWaitingIsRefusedAtOnce) {
  TestRoutesState state;
  TestHost host(false, WithTestRoutes(state));
  auto& limiter = host.Host().Limiter("default");
  Connection running(host.Port());
  running.Write(Hold(0, true));
  ASSERT_TRUE(state.HoldEntered.WaitFor());
  std::vector<std::unique_ptr<Connection>> waiting;
  for (int n = 1; n <= 1000; ++n) {
    waiting.push_back(std::make_unique<Connection>(host.Port()));
    waiting.back()->Write(Hold(n));
  }
  ASSERT_TRUE(host.WaitUntil([&] { return limiter.QueuedCount() == 1000; }, 30s));

  HttpAnswer refused = host.Send(Hold(1001));
  EXPECT_EQ(refused.Status, 503);
  EXPECT_EQ(refused.Body, "");

  state.Release(host);
  EXPECT_EQ(running.Read().Status, 200);
  for (auto& c : waiting) ASSERT_EQ(c->Read(30s).Status, 200);
  auto arrivals = host.OnServiceThread([&] { return state.Arrivals; });
  ASSERT_EQ(arrivals.size(), 1001u);
  for (int n = 0; n <= 1000; ++n) ASSERT_EQ(arrivals[n], n);
}

TEST(Limiter, WaiterWhoseClientLeavesIsDroppedFromTheQueue) {
  TestRoutesState state;
  TestHost host(false, WithTestRoutes(state));
  auto& limiter = host.Host().Limiter("default");
  Connection running(host.Port());
  running.Write(Hold(0, true));
  ASSERT_TRUE(state.HoldEntered.WaitFor());
  Connection leaving(host.Port());
  leaving.Write(Hold(1));
  Connection staying(host.Port());
  staying.Write(Hold(2));
  ASSERT_TRUE(host.WaitUntil([&] { return limiter.QueuedCount() == 2; }));

  leaving.ShutdownWrite();
  EXPECT_EQ(leaving.Read().Status, 499);
  EXPECT_TRUE(host.WaitUntil([&] { return limiter.QueuedCount() == 1; }));

  state.Release(host);
  EXPECT_EQ(running.Read().Status, 200);
  EXPECT_EQ(staying.Read().Body, R"("2")");
  EXPECT_EQ(host.OnServiceThread([&] { return state.Arrivals; }), (std::vector<int>{0, 2}));
}

}  // namespace
}  // namespace kt450::service::testing
