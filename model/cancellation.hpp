#pragma once
// Cancellation tokens that every waiting operation takes. A token is a view of
// a source; a source may be linked to a parent token, so that cancelling the
// parent cancels it too. Time limits are set on a source by device/, which owns
// the timers.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "model/errors.hpp"

namespace kt450 {

class CancellationToken {
 public:
  CancellationToken() = default;  // a token that is never cancelled
  explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}

  static CancellationToken None() { return {}; }

  bool IsCancellationRequested() const { return token_.stop_requested(); }
  bool CanBeCanceled() const { return token_.stop_possible(); }
  const std::stop_token& StopToken() const { return token_; }

  // Throws OperationCanceledException when cancellation was requested.
  void ThrowIfCancellationRequested() const;

 private:
  std::stop_token token_;
};

class CancellationTokenSource {
 public:
  CancellationTokenSource() = default;
  // A source that is cancelled as soon as `parent` is.
  explicit CancellationTokenSource(const CancellationToken& parent);
  CancellationTokenSource(const CancellationTokenSource&) = delete;
  CancellationTokenSource& operator=(const CancellationTokenSource&) = delete;
  ~CancellationTokenSource();

  CancellationToken Token() const { return CancellationToken(source_.get_token()); }
  bool IsCancellationRequested() const { return source_.stop_requested(); }
  void Cancel() { source_.request_stop(); }

 private:
  using ParentLink = std::stop_callback<std::function<void()>>;
  std::stop_source source_;
  std::unique_ptr<ParentLink> link_;
};

// Runs `callback` once when `token` is cancelled (at once when it already is);
// the registration ends with this object.
class CancellationRegistration {
 public:
  CancellationRegistration(const CancellationToken& token, std::function<void()> callback);
  CancellationRegistration(const CancellationRegistration&) = delete;
  CancellationRegistration& operator=(const CancellationRegistration&) = delete;

 private:
  std::stop_callback<std::function<void()>> callback_;
};

}  // namespace kt450
