// The store of the one session: what it answers without a session, how it
// disposes, and that nothing is stored once the stop has begun.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "model/errors.hpp"
#include "service/app/scope_store.hpp"
#include "test_host.hpp"
#include "tests/device/run_async.hpp"

namespace kt450::service::testing {
namespace {

using kt450::testing::RunFor;

constexpr std::chrono::seconds kBound{10};

Awaitable<std::optional<Result>> Optional(Awaitable<Result> task) {
  co_return co_await std::move(task);
}

TEST(ScopeStore, RunsTheOperationOnTheStoredSessionOrAnswersNoScope) {
  boost::asio::io_context io;
  ScopeStore store;
  IKT450Scope* ranOn = nullptr;
  const auto operation = [&](IKT450Scope& scope) -> Awaitable<Result> {
    ranOn = &scope;
    co_return Result::Ok("{}");
  };

  const Result refused = *RunFor(io, Optional(store.WithScopeAsync(operation)), kBound);
  EXPECT_EQ(refused.StatusCode(), 400);
  EXPECT_EQ(refused.Json(), R"("No scope exist")");
  EXPECT_EQ(ranOn, nullptr);

  auto scope = std::make_shared<FakeScope>();
  store.Replace(scope);
  const Result answered = *RunFor(io, Optional(store.WithScopeAsync(operation)), kBound);
  EXPECT_EQ(answered.StatusCode(), 200);
  EXPECT_EQ(ranOn, scope.get());
}

TEST(ScopeStore, DisposalEmptiesTheStoreBeforeTheSessionClosesAndWhenItFails) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing disposal" : "disposal");
    boost::asio::io_context io;
    ScopeStore store;
    EXPECT_FALSE(RunFor(io, store.DisposeAsync(), kBound)) << "nothing stored";

    auto scope = std::make_shared<FakeScope>();
    scope->FailDisposal = fails;
    std::optional<bool> emptyDuringDisposal;
    scope->DuringDisposal = [&]() -> Awaitable<void> {
      emptyDuringDisposal = store.Scope() == nullptr;
      co_return;
    };
    store.Replace(scope);

    if (fails)
      EXPECT_THROW(RunFor(io, store.DisposeAsync(), kBound), IOException);
    else
      EXPECT_TRUE(RunFor(io, store.DisposeAsync(), kBound));
    EXPECT_EQ(scope->Disposals.load(), 1);
    EXPECT_EQ(emptyDuringDisposal, true);
    EXPECT_EQ(store.Scope(), nullptr);
  }
}

// A request that finds its session after the stop has begun (a connect or a
// recovery still running) must not leave it stored with its port open.
TEST(ScopeStore, StopLetsGoOfTheStoredSessionAndOfEveryLaterOne) {
  ScopeStore store;
  auto stored = std::make_shared<FakeScope>();
  std::weak_ptr<FakeScope> storedWatch = stored;
  store.Replace(std::move(stored));

  store.Stop();
  EXPECT_EQ(store.Scope(), nullptr);
  EXPECT_TRUE(storedWatch.expired());

  auto late = std::make_shared<FakeScope>();
  std::weak_ptr<FakeScope> lateWatch = late;
  store.Replace(std::move(late));
  EXPECT_EQ(store.Scope(), nullptr);
  EXPECT_TRUE(lateWatch.expired());
}

}  // namespace
}  // namespace kt450::service::testing
