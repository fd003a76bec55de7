#include "service/app/scope_store.hpp"

#include <utility>

#include "service/app/text_answers.hpp"

namespace kt450::service {

void ScopeStore::Replace(std::shared_ptr<IKT450Scope> scope) {
  if (stopped_) return;
  scope_ = std::move(scope);
}

Awaitable<bool> ScopeStore::DisposeAsync() {
  const std::shared_ptr<IKT450Scope> scope = std::exchange(scope_, nullptr);
  if (!scope) co_return false;
  co_await scope->DisposeAsync();
  co_return true;
}

void ScopeStore::Stop() {
  stopped_ = true;
  scope_ = nullptr;
}

Result ScopeStore::NoScope() { return Refusal("No scope exist"); }

}  // namespace kt450::service
