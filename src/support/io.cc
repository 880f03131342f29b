#include "support/io.h"

#include <errno.h>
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

}  // namespace

void writeOut(std::string_view s) { writeAll(1, s); }
void writeErr(std::string_view s) { writeAll(2, s); }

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
