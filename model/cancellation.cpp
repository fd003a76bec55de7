#include "model/cancellation.hpp"

namespace kt450 {

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException();
}

CancellationTokenSource::CancellationTokenSource(const CancellationToken& parent) {
  if (parent.CanBeCanceled()) {
    link_ = std::make_unique<ParentLink>(parent.StopToken(),
                                         std::function<void()>([this] { source_.request_stop(); }));
  }
}

CancellationTokenSource::~CancellationTokenSource() = default;

CancellationRegistration::CancellationRegistration(const CancellationToken& token,
                                                   std::function<void()> callback)
    : callback_(token.StopToken(), std::move(callback)) {}

}  // namespace kt450
