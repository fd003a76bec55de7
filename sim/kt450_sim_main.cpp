// kt450-sim: a simulated interlock for trying the service without hardware,
// and the fixture that end-to-end tests steer through standard input.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/control.hpp"
#include "sim/simulator.hpp"

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  std::uint8_t byte = 1;
  [[maybe_unused]] auto ignored = write(signalPipe[1], &byte, 1);
}

void InstallSignalHandlers() {
  if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Reads commands until a signal, "quit" or the end of standard input.
void Serve(kt450::sim::Simulator& simulator) {
  kt450::sim::ControlSession session(simulator);
  std::string pending;
  char buffer[4096];
  while (!session.QuitRequested()) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end;
         !session.QuitRequested() && (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::cout << session.Execute(line) << std::flush;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  kt450::sim::ProgramOptions options;
  try {
    options = kt450::sim::ParseProgramOptions(arguments);
  } catch (const std::invalid_argument& error) {
    std::cerr << "kt450-sim: " << error.what() << "\n(see kt450-sim --help)\n";
    return 2;
  }
  if (options.help) {
    std::cout << kt450::sim::HelpText();
    return 0;
  }
  try {
    InstallSignalHandlers();
    kt450::sim::Simulator simulator(std::move(options.config));
    simulator.Start();
    std::cout << simulator.PortPath() << std::endl;
    Serve(simulator);
    simulator.Stop();
  } catch (const std::exception& error) {
    std::cerr << "kt450-sim: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
