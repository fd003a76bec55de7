#pragma once
// A service host on a free loopback port with its io_context on a thread of
// its own, a recording stand-in for the hub clients, a session double, and a
// plain socket client that reads answers with a time bound.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "model/ikt450_scope.hpp"
#include "service/app/error_handler.hpp"
#include "service/app/scope_store.hpp"
#include "service/host/logging.hpp"
#include "service/host/service_host.hpp"
#include "service/hub/hub_clients.hpp"

namespace kt450::service::testing {

using namespace std::chrono_literals;

struct HttpAnswer {
  int Status = 0;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  std::optional<std::string> Header(std::string_view name) const;
};

class Connection {
 public:
  // To 127.0.0.1, or to [::1] when `ipv6`.
  explicit Connection(std::uint16_t port, bool ipv6 = false);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Write(std::string_view bytes);
  void ShutdownWrite();
  // Asks the kernel for a small receive window (before anything is read).
  void ShrinkReceiveBuffer();
  // Reads one answer; throws when none arrives within `bound`.
  HttpAnswer Read(std::chrono::milliseconds bound = 10s);
  // Reads raw text until `marker` has arrived (returns everything read so far).
  std::string ReadUntil(std::string_view marker, std::chrono::milliseconds bound = 10s);
  // True when the server closes the connection within `bound`.
  bool ClosedByPeer(std::chrono::milliseconds bound = 10s);
  // True once a read or write has found the connection reset.
  bool WasReset() const { return reset_; }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string pending_;
  bool reset_ = false;
};

// "POST /api/kt450/x HTTP/1.1" with Host 127.0.0.1 and the given extra
// header lines; Content-Length is added when a body is given.
std::string Request(std::string_view method, std::string_view target,
                    std::vector<std::string> headers = {},
                    std::optional<std::string> body = std::nullopt);

class RecordingHubClients final : public IHubClients {
 public:
  void SendAll(std::string_view method, std::string argumentsJson) override;
  std::vector<std::pair<std::string, std::string>> Messages() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> messages_;
};

// The session double: counts its disposals; a disposal may fail or wait for
// the test to let it finish.
class FakeScope final : public IKT450Scope {
 public:
  std::atomic<int> Disposals{0};
  bool FailDisposal = false;
  std::function<Awaitable<void>()> DuringDisposal;

  kt450::Model Model() const override { return Model::OLED; }
  const kt450::FirmwareVersion& FirmwareVersion() const override { return version_; }
  const kt450::Details& Details() const override { return details_; }
  Awaitable<void> RebootAsync(CancellationToken) override;
  const std::optional<kt450::Configuration>& Configuration() const override {
    return configuration_;
  }
  const std::optional<kt450::Conditions>& Conditions() const override { return conditions_; }
  const std::optional<kt450::Gyroscope>& Gyroscope() const override { return gyroscope_; }
  const std::optional<kt450::Alternatives>& Alternatives() const override { return alternatives_; }
  const std::optional<Service>& LastService() const override { return service_; }
  const std::optional<kt450::Diagnostics>& Diagnostics() const override { return diagnostics_; }
  const std::optional<kt450::LanguageVersion>& LanguageVersion() const override {
    return language_;
  }
  Awaitable<void> CalibrateAsync(CalibrateCommand, CalibrationStatusCallback,
                                 CalibrationResultCallback, CancellationToken) override;
  Awaitable<void> UpdateFirmwareAsync(ByteSpan, PercentageProgress, CancellationToken) override;
  Awaitable<void> DeleteLogHistoryAsync(PercentageProgress, CancellationToken) override;
  Awaitable<Log> LoadLogHistoryAsync(PercentageProgress, CancellationToken) override;
  Awaitable<void> LoadLanguagePackVersionAsync(StepProgress, CancellationToken) override;
  Awaitable<void> LoadDiagnosticsAsync(DiagnosticsCommand, StepProgress,
                                       CancellationToken) override;
  Awaitable<void> LoadConditionsAsync(StepProgress, CancellationToken) override;
  Awaitable<void> LoadConfigurationAsync(StepProgress, CancellationToken) override;
  Awaitable<void> LoadGyroscopeAsync(StepProgress, CancellationToken) override;
  Awaitable<void> LoadLastServiceAsync(StepProgress, CancellationToken) override;
  Awaitable<void> LoadAlternativesAsync(StepProgress, CancellationToken) override;
  Awaitable<void> EndServiceAsync(EndServiceCommand, DateTimeProgress, CancellationToken) override;
  Awaitable<void> UpdateLanguagePackAsync(ByteSpan, PercentageProgress, CancellationToken) override;
  Awaitable<void> SetConditionsAsync(SetConditionsCommand, StepProgress,
                                     CancellationToken) override;
  Awaitable<void> SetConfigurationAsync(SetConfigurationCommand, StepProgress,
                                        CancellationToken) override;
  Awaitable<void> SetDetailsAsync(SetDetailsCommand, StepProgress, CancellationToken) override;
  Awaitable<void> SetGyroscopeAsync(SetGyroscopeCommand, StepProgress, CancellationToken) override;
  Awaitable<void> SetAlternativesAsync(SetAlternativesCommand, StepProgress,
                                       CancellationToken) override;
  Awaitable<void> SetTimeAsync(DateTime, DateTimeProgress, CancellationToken) override;
  Awaitable<void> DisposeAsync() override;

 private:
  kt450::FirmwareVersion version_{4, 18, {}, 0};
  kt450::Details details_;
  std::optional<kt450::Configuration> configuration_;
  std::optional<kt450::Conditions> conditions_;
  std::optional<kt450::Gyroscope> gyroscope_;
  std::optional<kt450::Alternatives> alternatives_;
  std::optional<Service> service_;
  std::optional<kt450::Diagnostics> diagnostics_;
  std::optional<kt450::LanguageVersion> language_;
};

// Something that happens on the service's thread and that the test waits for.
class Signal {
 public:
  void Set();
  bool WaitFor(std::chrono::milliseconds bound = 10s);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

class TestHost {
 public:
  using RouteMap = std::function<void(ServiceHost&, TestHost&)>;
  TestHost(bool development, RouteMap mapRoutes,
           GlobalErrorHandler::ValidationTest isValidation = nullptr, ConnectionLimits limits = {});
  ~TestHost();

  std::uint16_t Port() const { return host_->Port(); }
  HttpAnswer Send(std::string_view rawRequest);

  // Runs `work` on the service's thread and returns its result.
  template <class F>
  auto OnServiceThread(F work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    boost::asio::post(io_, [&task] { task(); });
    if (result.wait_for(10s) != std::future_status::ready)
      throw std::runtime_error("service thread stuck");
    return result.get();
  }
  // Polls `condition` on the service's thread until it holds or `bound` passes.
  bool WaitUntil(std::function<bool()> condition, std::chrono::milliseconds bound = 10s);
  // Runs `release` on the service's thread when the host stops, before the
  // io_context goes away: for I/O objects that a test's own state holds.
  void AtStop(std::function<void()> release) { atStop_.push_back(std::move(release)); }

  boost::asio::io_context& Io() { return io_; }
  ServiceHost& Host() { return *host_; }
  ScopeStore& Store() { return *store_; }
  RecordingHubClients& Hub() { return *hub_; }
  // The file target's "interlocks.log".
  std::filesystem::path LogFile() const {
    return appData_ / "kt450-test" / "logs" / "interlocks.log";
  }
  std::string LogText() const;

 private:
  std::filesystem::path appData_;
  boost::asio::io_context io_;
  ServiceProvider services_;
  std::shared_ptr<ScopeStore> store_;
  std::shared_ptr<RecordingHubClients> hub_;
  std::unique_ptr<ServiceHost> host_;
  std::vector<std::function<void()>> atStop_;
  std::thread thread_;
};

}  // namespace kt450::service::testing
