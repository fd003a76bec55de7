#include "test_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "service/host/json_text.hpp"
#include "service/host/logging_configuration.hpp"

namespace kt450::service::testing {

std::optional<std::string> HttpAnswer::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers)
    if (boost::algorithm::iequals(key, name)) return value;
  return std::nullopt;
}

Connection::Connection(std::uint16_t port, bool ipv6) {
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 address6{};
  address6.sin6_family = AF_INET6;
  address6.sin6_port = htons(port);
  address6.sin6_addr = in6addr_loopback;
  int connected = ipv6 ? ::connect(fd_, reinterpret_cast<sockaddr*>(&address6), sizeof address6)
                       : ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (connected != 0) throw std::runtime_error("connect failed");
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == ECONNRESET || errno == EPIPE)) reset_ = true;
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Connection::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void Connection::ShrinkReceiveBuffer() {
  int size = 4096;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool Connection::Fill(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) throw std::runtime_error("no answer in time");
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(left.count()));
  if (ready <= 0) throw std::runtime_error("no answer in time");
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0 && errno == ECONNRESET) reset_ = true;
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string Connection::ReadUntil(std::string_view marker, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (pending_.find(marker) == std::string::npos)
    if (!Fill(deadline)) throw std::runtime_error("closed before the expected text");
  auto end = pending_.find(marker) + marker.size();
  std::string text = pending_.substr(0, end);
  pending_.erase(0, end);
  return text;
}

HttpAnswer Connection::Read(std::chrono::milliseconds bound) {
  std::string head = ReadUntil("\r\n\r\n", bound);
  HttpAnswer answer;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  answer.Status = std::stoi(line.substr(9, 3));
  while (std::getline(lines, line) && line != "\r") {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    answer.Headers.emplace_back(line.substr(0, colon), value);
  }
  std::size_t length = std::stoul(answer.Header("Content-Length").value_or("0"));
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (pending_.size() < length)
    if (!Fill(deadline)) throw std::runtime_error("closed inside the body");
  answer.Body = pending_.substr(0, length);
  pending_.erase(0, length);
  return answer;
}

bool Connection::ClosedByPeer(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  try {
    while (Fill(deadline)) {
    }
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string Request(std::string_view method, std::string_view target,
                    std::vector<std::string> headers, std::optional<std::string> body) {
  std::string text =
      std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  if (body) text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  text += "\r\n";
  if (body) text += *body;
  return text;
}

void RecordingHubClients::SendAll(std::string_view method, std::string argumentsJson) {
  std::lock_guard lock(mutex_);
  messages_.emplace_back(std::string(method), std::move(argumentsJson));
}

std::vector<std::pair<std::string, std::string>> RecordingHubClients::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

Awaitable<void> FakeScope::RebootAsync(CancellationToken) { co_return; }
Awaitable<void> FakeScope::CalibrateAsync(CalibrateCommand, CalibrationStatusCallback,
                                          CalibrationResultCallback, CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::UpdateFirmwareAsync(ByteSpan, PercentageProgress, CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::DeleteLogHistoryAsync(PercentageProgress, CancellationToken) {
  co_return;
}
Awaitable<Log> FakeScope::LoadLogHistoryAsync(PercentageProgress, CancellationToken) {
  co_return Log{};
}
Awaitable<void> FakeScope::LoadLanguagePackVersionAsync(StepProgress, CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::LoadDiagnosticsAsync(DiagnosticsCommand, StepProgress,
                                                CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::LoadConditionsAsync(StepProgress, CancellationToken) { co_return; }
Awaitable<void> FakeScope::LoadConfigurationAsync(StepProgress, CancellationToken) { co_return; }
Awaitable<void> FakeScope::LoadGyroscopeAsync(StepProgress, CancellationToken) { co_return; }
Awaitable<void> FakeScope::LoadLastServiceAsync(StepProgress, CancellationToken) { co_return; }
Awaitable<void> FakeScope::LoadAlternativesAsync(StepProgress, CancellationToken) { co_return; }
Awaitable<void> FakeScope::EndServiceAsync(EndServiceCommand, DateTimeProgress, CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::UpdateLanguagePackAsync(ByteSpan, PercentageProgress,
                                                   CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::SetConditionsAsync(SetConditionsCommand, StepProgress,
                                              CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::SetConfigurationAsync(SetConfigurationCommand, StepProgress,
                                                 CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::SetDetailsAsync(SetDetailsCommand, StepProgress, CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::SetGyroscopeAsync(SetGyroscopeCommand, StepProgress, CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::SetAlternativesAsync(SetAlternativesCommand, StepProgress,
                                                CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::SetTimeAsync(DateTime, DateTimeProgress, CancellationToken) {
  co_return;
}
Awaitable<void> FakeScope::DisposeAsync() {
  ++Disposals;
  if (DuringDisposal) co_await DuringDisposal();
  if (FailDisposal) {
    // Fails the way a port that cannot be closed does: after waiting on it.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    throw IOException("The port could not be closed");
  }
}

void Signal::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  changed_.notify_all();
}

bool Signal::WaitFor(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return set_; });
}

TestHost::TestHost(bool development, RouteMap mapRoutes,
                   GlobalErrorHandler::ValidationTest isValidation, ConnectionLimits limits)
    : store_(std::make_shared<ScopeStore>()), hub_(std::make_shared<RecordingHubClients>()) {
  std::random_device random;
  appData_ = std::filesystem::temp_directory_path() / ("kt450-host-" + std::to_string(random()));
  std::filesystem::create_directories(appData_);
  auto configuration = LoggingConfiguration::LOGGING_CONFIGURATION("kt450-test", development);
  services_.Add<ILoggerFactory>(std::make_shared<LoggerFactory>(
      configuration,
      LoggingOptions{appData_, appData_ / "kt450-test" / "logs" / "internal-log.log", false}));
  services_.Add(store_);
  services_.Add<IHubClients>(hub_);
  services_.Add(std::make_shared<JsonStringWriters>(ContractJsonStringWriters()));
  auto errorHandler = std::make_shared<GlobalErrorHandler>(
      services_.Get<ILoggerFactory>().CreateLogger(GlobalErrorHandler::kCategory),
      std::move(isValidation));
  host_ = std::make_unique<ServiceHost>(io_, services_, HostOptions{0, development, limits},
                                        std::move(errorHandler));
  if (mapRoutes) mapRoutes(*host_, *this);
  host_->Start();
  thread_ = std::thread([this] { io_.run(); });
}

TestHost::~TestHost() {
  boost::asio::post(io_, [this] {
    for (auto& release : atStop_) release();
    host_->Stop();
    io_.stop();
  });
  thread_.join();
  host_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(appData_, ignored);
}

HttpAnswer TestHost::Send(std::string_view rawRequest) {
  Connection connection(Port());
  connection.Write(rawRequest);
  return connection.Read();
}

bool TestHost::WaitUntil(std::function<bool()> condition, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (OnServiceThread(condition)) return true;
    std::this_thread::yield();
  }
  return false;
}

std::string TestHost::LogText() const {
  std::ifstream in(LogFile());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kt450::service::testing
