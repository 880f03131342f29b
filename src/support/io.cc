#include "support/io.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "support/files.h"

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
// Cells of the status line shown, for a terminal that is erased with blanks.
size_t gStatusCells = 0;

// A terminal that knows no escape sequences (TERM=dumb: Emacs' shell, some
// CI logs) gets only carriage returns and blanks.
bool dumbTerminal() {
  static const bool dumb = [] {
    const char* term = ::getenv("TERM");
    return term && std::string_view(term) == "dumb";
  }();
  return dumb;
}

size_t cellsOf(std::string_view text) {
  size_t cells = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++cells;
  return cells;
}

size_t terminalColumns() {
  struct winsize ws {};
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Byte offset of the character that starts cell `cell` of `text`.
size_t offsetOfCell(std::string_view text, size_t cell) {
  size_t cells = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (cells++ == cell) return i;
  }
  return text.size();
}

}  // namespace

std::string fitColumns(std::string_view text, size_t columns) {
  const size_t cells = cellsOf(text);
  if (cells <= columns) return std::string(text);
  if (columns == 0) return {};
  // Cut in the middle: the end of a long note name is what tells it apart,
  // and the byte count follows it.
  const size_t head = (columns - 1) / 2;
  const size_t tail = columns - 1 - head;
  return std::string(text.substr(0, offsetOfCell(text, head))) + "\u2026" +
         std::string(text.substr(offsetOfCell(text, cells - tail)));
}

namespace {

}  // namespace

void clearStatus() {
  if (!gStatusShown) return;
  gStatusShown = false;
  writeAll(2, dumbTerminal() ? "\r" + std::string(gStatusCells, ' ') + "\r" : std::string("\r\033[K"));
  gStatusCells = 0;
}

void showStatus(std::string_view text) {
  if (!stderrIsTerminal()) return;
  // One column less than the width: a full line would wrap on some terminals.
  std::string fitted = fitColumns(text, terminalColumns() - 1);
  const size_t cells = cellsOf(fitted);
  std::string line = "\r" + fitted;
  if (dumbTerminal()) {
    // Blanks over what a longer line before left.
    if (cells < gStatusCells) line += std::string(gStatusCells - cells, ' ');
  } else {
    line += "\033[K";
  }
  writeAll(2, line);
  gStatusShown = true;
  gStatusCells = std::max(cells, gStatusCells);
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

std::optional<std::string> readAllStdin(size_t limit, std::string* error) {
  std::string all;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errnoText("cannot read standard input");
      return std::nullopt;
    }
    if (n == 0) return all;
    if (all.size() + static_cast<size_t>(n) > limit) {
      *error = "standard input holds more than " + std::to_string(limit >> 20) + " MB";
      return std::nullopt;
    }
    all.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace jt
