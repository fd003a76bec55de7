#pragma once
// The simulator's end of a pseudo-terminal. The slave side is what a client
// opens as its serial port.

#include <string>

namespace kt450::sim {

class PseudoTerminal {
 public:
  // Opens the master (non-blocking), puts the line in raw mode at once, so
  // that nothing a client sends is echoed or translated before the client
  // sets its own line settings, and keeps a handle on the slave side, so that
  // a client closing the port does not hang up the master. Throws
  // std::system_error on failure.
  PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal();

  int Master() const { return master_; }
  const std::string& SlavePath() const { return slavePath_; }
  bool IsOpen() const { return master_ >= 0; }

  // Drops what was sent to the client and not yet read by it.
  void DiscardUnread();

  // Closing the master hangs up the line: a client's reads and writes fail.
  void Close();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace kt450::sim
