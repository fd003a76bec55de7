#pragma once
// The end of a program that a test started. A sanitized program runs its
// leak check and writes its report only when it exits by itself, so it is
// asked to stop with SIGTERM and waited for; only a program that has not
// ended within the bound is killed with SIGKILL, and that fails the test,
// because its leak check is lost.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace kt450::testing {

// The wait status of the child `pid` once it has ended within `bound`,
// reaped; nothing while it still runs.
inline std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds bound) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(bound.count()));
    ::close(pidfd);
  }
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return status;
}

// Stops the child `pid` (`what` names it in a failure) and reaps it.
inline void StopChild(pid_t pid, std::string_view what,
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  ::kill(pid, SIGTERM);
  if (WaitForExit(pid, bound)) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ADD_FAILURE() << what << " did not stop within " << bound.count()
                << " ms of SIGTERM and was killed: its leak check is lost";
}

}  // namespace kt450::testing
