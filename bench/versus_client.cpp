// The one load client of bench/versus_bare.sh, plain POSIX so that it costs
// the service and the bare Beast server the same. Each mode prints one line of
// NAME=VALUE pairs for the script to compare:
//   kt450-versus-client latency PORT COUNT PID       p50, p99 on one keep-alive connection, server CPU per request
//   kt450-versus-client throughput PORT CONNECTIONS MILLIS PID   requests/s over CONNECTIONS connections
//   kt450-versus-client hold PORT COUNT PID          resident memory per idle kept-alive connection
//   kt450-versus-client hub PORT CLIENTS COUNT ROUTE time of a request that reports to the hub while CLIENTS
//                                                     hub clients read along; ROUTE: connect or conditions
// PID is the server's process, read in /proc; every request is the
// session-less `GET /api/kt450/dispose` but for the hub mode's connect.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "raw_http.hpp"

namespace {

using namespace kt450::bench;
using Clock = std::chrono::steady_clock;

const std::string kDispose = "GET /api/kt450/dispose HTTP/1.1\r\nHost: localhost\r\n\r\n";
const std::string kConnect = "GET /api/kt450 HTTP/1.1\r\nHost: localhost\r\n\r\n";

double Micros(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

// User plus system time of the whole process, in microseconds.
double CpuMicros(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name may hold blanks: the fields are counted from its ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(user + system) * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long ResidentKilobytes(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

int Latency(int port, int count, int pid) {
  int fd = Connect(port);
  if (fd < 0) return std::perror("connect"), 1;
  std::string buffer;
  for (int i = 0; i < count / 10 + 1; ++i) RoundTrip(fd, kDispose, buffer);
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  const double cpuBefore = CpuMicros(pid);
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (RoundTrip(fd, kDispose, buffer) != 200) return std::fprintf(stderr, "connection lost\n"), 1;
    micros.push_back(Micros(Clock::now() - start));
  }
  const double cpu = (CpuMicros(pid) - cpuBefore) / count;
  ::close(fd);
  std::printf("p50=%.2f p99=%.2f cpu=%.2f\n", Percentile(micros, 0.5), Percentile(micros, 0.99),
              cpu);
  return 0;
}

// Every connection loops on its own thread; only the requests answered inside
// the window after a warm-up count.
int Throughput(int port, int connections, int millis, int pid) {
  std::atomic<bool> stop{false};
  std::atomic<long> answered{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&] {
      int fd = Connect(port);
      if (fd < 0) return void(++failed);
      std::string buffer;
      while (!stop.load(std::memory_order_relaxed)) {
        if (RoundTrip(fd, kDispose, buffer) != 200) return ++failed, void(::close(fd));
        answered.fetch_add(1, std::memory_order_relaxed);
      }
      ::close(fd);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(millis / 5));
  const long countBefore = answered.load();
  const double cpuBefore = CpuMicros(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  const long count = answered.load() - countBefore;
  const double cpu = CpuMicros(pid) - cpuBefore;
  const double seconds = Micros(Clock::now() - start) / 1e6;
  stop = true;
  for (auto& thread : threads) thread.join();
  if (failed != 0) return std::fprintf(stderr, "%d connections failed\n", failed.load()), 1;
  std::printf("rps=%.0f cpu64=%.2f\n", static_cast<double>(count) / seconds,
              cpu / static_cast<double>(count));
  return 0;
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Each connection is answered once and then left open and idle, as a browser
// leaves a kept-alive one.
int Hold(int port, int count, int pid) {
  RaiseDescriptorLimit();
  std::string buffer;
  int warm = Connect(port);
  RoundTrip(warm, kDispose, buffer);
  const long before = ResidentKilobytes(pid);
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = Connect(port);
    if (fd < 0 || RoundTrip(fd, kDispose, buffer) != 200)
      return std::fprintf(stderr, "connection %d failed\n", i), 1;
    fds.push_back(fd);
  }
  const long after = ResidentKilobytes(pid);
  for (int fd : fds) ::close(fd);
  ::close(warm);
  std::printf("held=%d kb=%.2f\n", count, static_cast<double>(after - before) / count);
  return 0;
}

// ---- hub clients: raw WebSocket, the SignalR JSON handshake, then reading ----

std::string MaskedFrame(int opcode, const std::string& payload) {
  std::string frame(1, static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

struct HubClient {
  int fd = -1;
  std::string input;                         // bytes not yet parsed into frames
  std::string partial;                       // text not yet ended by a record separator
  long records = 0;                          // records other than pings
  uint64_t digest = 1469598103934665603ull;  // of those records, in order
  bool closed = false;
};

// Takes the complete frames out of `client.input`; answers pings and counts
// the records of text frames.
void ParseFrames(HubClient& client) {
  std::string& in = client.input;
  std::size_t at = 0;
  while (in.size() - at >= 2) {
    const int opcode = in[at] & 0x0f;
    std::size_t length = static_cast<unsigned char>(in[at + 1]) & 0x7f, head = 2;
    if (length == 126) {
      if (in.size() - at < 4) break;
      length = static_cast<std::size_t>(static_cast<unsigned char>(in[at + 2]) << 8 |
                                        static_cast<unsigned char>(in[at + 3]));
      head = 4;
    } else if (length == 127) {
      if (in.size() - at < 10) break;
      length = 0;
      for (int i = 2; i < 10; ++i) length = length << 8 | static_cast<unsigned char>(in[at + i]);
      head = 10;
    }
    if (in.size() - at < head + length) break;
    const std::string payload = in.substr(at + head, length);
    at += head + length;
    if (opcode == 0x9) SendAll(client.fd, MaskedFrame(0xA, payload));
    if (opcode == 0x8) client.closed = true;
    if (opcode != 0x1 && opcode != 0x0) continue;
    client.partial += payload;
    for (std::size_t end; (end = client.partial.find('\x1e')) != std::string::npos;) {
      const std::string record = client.partial.substr(0, end);
      client.partial.erase(0, end + 1);
      if (record == "{\"type\":6}") continue;
      ++client.records;
      for (char c : record)
        client.digest = (client.digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
  }
  in.erase(0, at);
}

bool OpenHubClient(int port, HubClient& client) {
  client.fd = Connect(port);
  if (client.fd < 0) return false;
  const std::string upgrade =
      "GET /kt-450 HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!SendAll(client.fd, upgrade)) return false;
  char chunk[4096];
  std::size_t end;
  while ((end = client.input.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(client.fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    client.input.append(chunk, static_cast<std::size_t>(n));
  }
  if (client.input.compare(0, 12, "HTTP/1.1 101") != 0) return false;
  client.input.erase(0, end + 4);
  if (!SendAll(client.fd, MaskedFrame(0x1, "{\"protocol\":\"json\",\"version\":1}\x1e")))
    return false;
  // The handshake's answer "{}" is a record of its own: the first one counted.
  while (client.records == 0) {
    ssize_t n = ::recv(client.fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    client.input.append(chunk, static_cast<std::size_t>(n));
    ParseFrames(client);
  }
  return true;
}

// Reads every hub client until `stop`; pings each now and then so that the
// server keeps them.
void ReadHubClients(std::vector<HubClient>& clients, std::mutex& lock,
                    const std::atomic<bool>& stop) {
  std::vector<pollfd> polls;
  for (auto& client : clients) polls.push_back({client.fd, POLLIN, 0});
  auto lastPing = Clock::now();
  char chunk[65536];
  while (!stop.load()) {
    if (::poll(polls.data(), polls.size(), 20) < 0) return;
    std::lock_guard guard(lock);
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if ((polls[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::recv(clients[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) {
        clients[i].closed = true;
        polls[i].fd = -1;
        continue;
      }
      clients[i].input.append(chunk, static_cast<std::size_t>(n));
      ParseFrames(clients[i]);
    }
    if (Clock::now() - lastPing > std::chrono::seconds(5)) {
      for (auto& client : clients) SendAll(client.fd, MaskedFrame(0x1, "{\"type\":6}\x1e"));
      lastPing = Clock::now();
    }
  }
}

// Waits, within a bound, until every client has read as many records as the
// one furthest ahead; false when they disagree on the records or their order.
bool HubClientsAgree(std::vector<HubClient>& clients, std::mutex& lock, long& records) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    {
      std::lock_guard guard(lock);
      long most = 0, least = -1;
      for (auto& client : clients) {
        if (client.closed) return false;
        most = std::max(most, client.records);
        least = least < 0 ? client.records : std::min(least, client.records);
      }
      if (most == least) {
        records = most;
        return std::all_of(clients.begin(), clients.end(), [&](const HubClient& client) {
          return client.digest == clients[0].digest;
        });
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// One timed request of the hub mode and what follows it untimed; the status
// of the first answer that was not 200, else 200.
using Cycle = int (*)(int fd, std::string& buffer, double& micros);

int TimedRoundTrip(int fd, const std::string& request, std::string& buffer, double& micros) {
  const auto start = Clock::now();
  const int status = RoundTrip(fd, request, buffer);
  micros = Micros(Clock::now() - start);
  return status;
}

// A connect whose search reports to the hub, then the dispose that lets the
// next one search again (the disposal keeps the port closed for 2.2 s).
int ConnectCycle(int fd, std::string& buffer, double& micros) {
  const int status = TimedRoundTrip(fd, kConnect, buffer, micros);
  return status == 200 ? RoundTrip(fd, kDispose, buffer) : status;
}

// A read of the conditions on a connected session: one step to the hub, from
// the cache after the first.
int ConditionsCycle(int fd, std::string& buffer, double& micros) {
  return TimedRoundTrip(fd, "GET /api/kt450/conditions HTTP/1.1\r\nHost: localhost\r\n\r\n", buffer,
                        micros);
}

int Hub(int port, int clientCount, int count, const std::string& route) {
  if (route != "connect" && route != "conditions")
    return std::fprintf(stderr, "no route %s\n", route.c_str()), 2;
  RaiseDescriptorLimit();
  std::vector<HubClient> clients(static_cast<std::size_t>(clientCount));
  for (auto& client : clients) {
    if (!OpenHubClient(port, client)) return std::fprintf(stderr, "hub client refused\n"), 1;
  }
  std::mutex lock;
  std::atomic<bool> stop{false};
  std::thread reader([&] { ReadHubClients(clients, lock, stop); });
  const int fd = Connect(port);
  std::string buffer;
  double micros = 0;
  const Cycle cycle = route == "connect" ? ConnectCycle : ConditionsCycle;
  // The connect route starts without a session, the read with one and a cache.
  int status = RoundTrip(fd, route == "connect" ? kDispose : kConnect, buffer);
  for (int i = 0; i < (route == "connect" ? 0 : 10) && status == 200; ++i)
    status = cycle(fd, buffer, micros);
  long before = 0, after = 0;
  bool agree = status == 200 && HubClientsAgree(clients, lock, before);
  std::vector<double> times;
  for (int i = 0; i < count && status == 200 && agree; ++i) {
    status = cycle(fd, buffer, micros);
    times.push_back(micros);
  }
  agree = agree && status == 200 && HubClientsAgree(clients, lock, after);
  stop = true;
  reader.join();
  ::close(fd);
  for (auto& client : clients) ::close(client.fd);
  if (status != 200) return std::fprintf(stderr, "answered %d: %s\n", status, buffer.c_str()), 1;
  if (!agree) return std::fprintf(stderr, "the hub clients did not all read the same records\n"), 1;
  std::printf("p50=%.2f p90=%.2f records=%.2f\n", Percentile(times, 0.5), Percentile(times, 0.9),
              static_cast<double>(after - before) / count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto number = [&](int index) { return std::atoi(argv[index]); };
  if (mode == "latency" && argc == 5) return Latency(number(2), number(3), number(4));
  if (mode == "throughput" && argc == 6)
    return Throughput(number(2), number(3), number(4), number(5));
  if (mode == "hold" && argc == 5) return Hold(number(2), number(3), number(4));
  if (mode == "hub" && argc == 6) return Hub(number(2), number(3), number(4), argv[5]);
  std::fprintf(stderr, "usage: see the top of bench/versus_client.cpp\n");
  return 2;
}
