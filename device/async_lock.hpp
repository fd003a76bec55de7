#pragma once
// A re-entrant mutual-exclusion lock for coroutines: a caller waits for it
// without blocking a thread, holds it across any number of awaits, and may take
// it again while it holds it, as long as the second request comes from the
// holder's own call chain. It has cancellation and no time-out.
//
// Call chains and re-entry. Coroutines carry no value that flows with a call
// chain, so the chain's identity travels explicitly as a FlowContext:
//   - An operation that takes the lock owns a FlowContext of its own (a local
//     value, or a parameter taken by value) and passes it by reference to
//     LockAsync, which gives it a fresh flow id. The lock records that id as its
//     holder's.
//   - Everything the holder calls or starts while it holds the lock gets a copy
//     of that FlowContext (by value). A LockAsync made with such a copy counts
//     as the holder's and enters at once; the lock goes back to the enclosing
//     holder when that entry is released.
//   - A copy keeps what the callee's own LockAsync sets away from the caller,
//     as a value set inside an operation is not seen by its caller once the
//     operation has returned.
//   - LockAsync(token) without a FlowContext is a request from a fresh chain:
//     it never counts as a re-entry.
// Example:
//   Awaitable<void> Outer(FlowContext flow, CancellationToken token) {
//     auto entry = co_await lock.LockAsync(flow, token);
//     co_await Inner(flow, token);   // Inner's LockAsync(flow, ...) re-enters
//   }
//
// All requests and releases of one lock run on one single-threaded executor
// (the service's io_context); a token may be cancelled from any thread.

#include <cstdint>
#include <memory>

#include "model/awaitable.hpp"
#include "model/cancellation.hpp"

namespace kt450 {

// The identity of one asynchronous call chain; 0 when no lock request has been
// made in it.
struct FlowContext {
  std::int64_t CurrentFlowId = 0;
};

class AsyncLock {
  struct State;

 public:
  // The releaser of one entry. Move-only; releases the entry exactly once, on
  // Dispose() or when destroyed, whichever comes first.
  class InnerLock {
   public:
    InnerLock(InnerLock&& other) noexcept;
    InnerLock& operator=(InnerLock&& other) noexcept;
    InnerLock(const InnerLock&) = delete;
    InnerLock& operator=(const InnerLock&) = delete;
    ~InnerLock();

    // Returns at once; the release itself is posted to the executor and runs
    // shortly afterwards, so the lock stays held until then.
    void Dispose();

   private:
    friend class AsyncLock;
    InnerLock(std::shared_ptr<State> state, std::int64_t previousId, std::int64_t newId);

    std::shared_ptr<State> state_;
    std::int64_t previousId_ = 0;
    std::int64_t newId_ = 0;
  };

  AsyncLock();
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;
  ~AsyncLock();

  // Completes when the caller holds the lock. A cancelled token ends the wait
  // with TaskCanceledException and leaves the lock unchanged; once the lock is
  // held the token has no further effect. `flow` gets its new id at once, before
  // the request waits, and keeps it whichever way the request ends.
  Awaitable<InnerLock> LockAsync(FlowContext& flow, CancellationToken token);
  // A request from a fresh call chain.
  Awaitable<InnerLock> LockAsync(CancellationToken token);

 private:
  Awaitable<InnerLock> ObtainLockAsync(InnerLock releaser, CancellationToken token);

  std::shared_ptr<State> state_;
};

}  // namespace kt450
