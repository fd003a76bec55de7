// Imports settings documents from the input into a session the input makes:
// its firmware (4.4 to 4.18), unit and cached records, the records its loads
// find and which of its operations fail. The document is either a JSON body,
// as the route reads it, or built member by member (stored records, raw
// frames of any length, null entries). Every write runs the session's own
// validator first, as the real session does. The import may only answer 200
// or 400 with JSON, or raise InvalidOperationException for a malformed frame
// list; every log line it writes renders on one line.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "contract/json_contract.hpp"
#include "device/command_validators.hpp"
#include "fuzz/fuzzed_records.hpp"
#include "fuzz/rendering_logger.hpp"
#include "model/errors.hpp"
#include "service/app/settings_import.hpp"

namespace {

using namespace kt450;

void Require(bool condition) {
  if (!condition) std::abort();
}

class ImportScope final : public fuzzing::FuzzedScope {
 public:
  explicit ImportScope(FuzzedDataProvider& input) : FuzzedScope(input), input_(input) {}

  Awaitable<void> LoadConfigurationAsync(StepProgress progress, CancellationToken) override {
    Load(progress, configuration);
    co_return;
  }
  Awaitable<void> LoadConditionsAsync(StepProgress progress, CancellationToken) override {
    Load(progress, conditions);
    co_return;
  }
  Awaitable<void> LoadLastServiceAsync(StepProgress progress, CancellationToken) override {
    Load(progress, lastService);
    co_return;
  }
  Awaitable<void> SetConfigurationAsync(SetConfigurationCommand command, StepProgress,
                                        CancellationToken) override {
    Write<SetConfigurationCommandValidator>(command);
    co_return;
  }
  Awaitable<void> SetAlternativesAsync(SetAlternativesCommand command, StepProgress,
                                       CancellationToken) override {
    Write<SetAlternativesCommandValidator>(command);
    co_return;
  }
  Awaitable<void> SetGyroscopeAsync(SetGyroscopeCommand command, StepProgress,
                                    CancellationToken) override {
    Write<SetGyroscopeCommandValidator>(command);
    co_return;
  }
  Awaitable<void> SetConditionsAsync(SetConditionsCommand command, StepProgress,
                                     CancellationToken) override {
    Write<SetConditionsCommandValidator>(command);
    co_return;
  }
  Awaitable<void> SetTimeAsync(DateTime, DateTimeProgress, CancellationToken) override {
    MaybeFail();
    co_return;
  }
  Awaitable<void> EndServiceAsync(EndServiceCommand command, DateTimeProgress,
                                  CancellationToken) override {
    Write<EndServiceCommandValidator>(command);
    co_return;
  }

 private:
  void MaybeFail() {
    if (input_.ConsumeIntegral<std::uint8_t>() == 0xFF) {
      throw InterlockReadException("The interlock did not answer");
    }
  }

  template <typename Record>
  void Load(const StepProgress& progress, std::optional<Record>& cached) {
    if (progress) progress("Loading");
    MaybeFail();
    cached = fuzzing::Make<Record>(input_);
  }

  template <typename Validator, typename Command>
  void Write(Command& command) {
    const Validator validator(*this);
    validator.GetTransformedCommand(command);
    validator.ValidateAndThrow(command);
    MaybeFail();
  }

  FuzzedDataProvider& input_;
};

class NoClients final : public service::IHubClients {
 public:
  void SendAll(std::string_view, std::string argumentsJson) override {
    boost::json::parse(argumentsJson);
  }
};

V1Data BuiltDocument(FuzzedDataProvider& input) {
  V1Data data;
  if (input.ConsumeBool()) {
    auto& frames = data.StandardSettings.emplace();
    frames.resize(input.ConsumeIntegralInRange(0, 8));
    for (auto& frame : frames) {
      if (input.ConsumeIntegral<std::uint8_t>() < 16) continue;  // a null entry
      frame.emplace().Data.resize(input.ConsumeIntegralInRange(0, 40));
      for (auto& value : frame->Data) {
        value = input.ConsumeBool() ? input.ConsumeIntegral<std::uint8_t>()
                                    : input.ConsumeIntegral<std::int32_t>();
      }
    }
  }
  if (input.ConsumeBool()) fuzzing::Fill(input, data.OldSettings.emplace().Configuration);
  if (data.OldSettings) {
    fuzzing::Fill(input, data.OldSettings->Conditions);
    fuzzing::Fill(input, data.OldSettings->Gyroscope);
    fuzzing::Fill(input, data.OldSettings->Alternatives);
    fuzzing::Fill(input, data.OldSettings->LastService);
  }
  return data;
}

// co_spawn hands a result over by value even with an error, so it needs one
// that can be made empty.
Awaitable<std::optional<service::Result>> Optional(Awaitable<service::Result> task) {
  co_return co_await std::move(task);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool json = input.ConsumeBool();
  std::optional<std::string> pincode;
  if (input.ConsumeBool()) pincode = input.ConsumeRandomLengthString(16);
  service::ScopeStore store;
  if (input.ConsumeIntegral<std::uint8_t>() != 0) {
    auto scope = std::make_shared<ImportScope>(input);
    store.Replace(scope);
    if (input.ConsumeBool())
      store.SetPreviousFirmwareVersion(fuzzing::Make<FirmwareVersion>(input));
  }
  V1Data document;
  if (json) {
    const std::string body = input.ConsumeRemainingBytesAsString();
    try {
      auto read = ReadJson<std::optional<V1Data>>(body, JsonChannel::Http());
      if (!read) return 0;
      document = std::move(*read);
    } catch (const JsonReadException&) {
      return 0;
    }
  } else {
    document = BuiltDocument(input);
  }

  boost::asio::io_context io;
  NoClients hub;
  std::optional<service::Result> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      io,
      Optional(service::SaveV1Settings(std::move(document), std::move(pincode), store, hub,
                                       std::make_shared<fuzzing::RenderingLogger>(),
                                       CancellationToken::None())),
      [&](std::exception_ptr error, std::optional<service::Result> answer) {
        failure = error;
        result = std::move(answer);
      });
  io.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const InvalidOperationException&) {
      return 0;
    }
  }
  Require(result.has_value());
  Require(result->StatusCode() == 200 || result->StatusCode() == 400);
  Require(result->Json().has_value());
  boost::json::parse(*result->Json());
  return 0;
}
