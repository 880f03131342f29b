#include "support/terminal.h"

#include <signal.h>
#include <unistd.h>

#include <iterator>

namespace jt {
namespace {

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Read by the signal handler, so kept in plain static storage.
struct termios savedTerm;
struct sigaction savedActions[std::size(kSignals)];

void restoreTerminal() { ::tcsetattr(0, TCSANOW, &savedTerm); }

void restoreActions() {
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &savedActions[i], nullptr);
}

// A signal while echo is off must not leave the user's terminal silent: put the
// terminal back, then let the signal do what it would have done without us.
void onSignal(int sig) {
  restoreTerminal();
  restoreActions();
  ::raise(sig);
}

}  // namespace

HiddenInput::HiddenInput() {
  if (!::isatty(0) || ::tcgetattr(0, &savedTerm) != 0) return;
  struct sigaction act = {};
  act.sa_handler = onSignal;
  ::sigemptyset(&act.sa_mask);
  for (int sig : kSignals) ::sigaddset(&act.sa_mask, sig);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &act, &savedActions[i]);
  struct termios quiet = savedTerm;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  if (::tcsetattr(0, TCSANOW, &quiet) != 0) {
    restoreActions();
    return;
  }
  active_ = true;
}

HiddenInput::~HiddenInput() {
  if (!active_) return;
  restoreTerminal();
  restoreActions();
}

}  // namespace jt
