#pragma once
// Hidden typing of secrets on the terminal.

#include <termios.h>

namespace jt {

/// While alive, characters typed on standard input are not echoed, when
/// standard input is a terminal; otherwise it does nothing. The terminal's
/// settings come back when it dies, and also when the process is killed by
/// SIGINT, SIGQUIT, SIGTERM or SIGHUP in the meantime (the signal then goes on
/// to its previous handling).
class HiddenInput {
 public:
  HiddenInput();
  ~HiddenInput();
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

  /// True when echo was actually turned off.
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace jt
