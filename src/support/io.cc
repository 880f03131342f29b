#include "support/io.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace jt {
namespace {

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

bool stderrIsTerminal() {
  static const bool tty = ::isatty(2) == 1;
  return tty;
}

bool gStatusShown = false;

size_t terminalColumns() {
  struct winsize ws {};
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// The longest start of `text` that takes at most `columns` character cells,
// counting one per UTF-8 character (the text is escaped: no wide controls).
std::string_view fitColumns(std::string_view text, size_t columns) {
  size_t cells = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++cells > columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace

void clearStatus() {
  if (!gStatusShown) return;
  gStatusShown = false;
  writeAll(2, "\r\033[K");
}

void showStatus(std::string_view text) {
  if (!stderrIsTerminal()) return;
  // One column less than the width: a full line would wrap on some terminals.
  std::string line = "\r" + std::string(fitColumns(text, terminalColumns() - 1)) + "\033[K";
  writeAll(2, line);
  gStatusShown = true;
}

void writeOut(std::string_view s) {
  clearStatus();
  writeAll(1, s);
}

void writeErr(std::string_view s) {
  clearStatus();
  writeAll(2, s);
}

std::optional<std::string> readLineStdin() {
  std::string line;
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    line += c;
    if (c == '\n') break;
  }
  if (!any) return std::nullopt;
  return line;
}

}  // namespace jt
