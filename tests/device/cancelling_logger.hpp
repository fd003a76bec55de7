#pragma once
// A logger that cancels a source when a given line is written, to reach an
// operation at that exact step.

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "model/cancellation.hpp"
#include "model/logger.hpp"

namespace kt450::fake {

class CancellingLogger final : public ILogger {
 public:
  CancellingLogger(std::shared_ptr<ILogger> inner, std::string_view trigger,
                   CancellationTokenSource& source)
      : inner_(std::move(inner)), trigger_(trigger), source_(source) {}
  std::string_view Name() const override { return inner_->Name(); }
  bool IsEnabled(LogLevel level) const override { return inner_->IsEnabled(level); }
  void Write(LogLevel level, int eventId, std::string_view messageTemplate,
             std::span<const std::string> values, const std::exception* error) override {
    inner_->Write(level, eventId, messageTemplate, values, error);
    if (messageTemplate == trigger_) source_.Cancel();
  }

 private:
  std::shared_ptr<ILogger> inner_;
  std::string trigger_;
  CancellationTokenSource& source_;
};

}  // namespace kt450::fake
