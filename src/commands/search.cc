#include "commands/search.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "store/names.h"
#include "store/store.h"
#include "remote/remote.h"
#include "support/escape.h"
#include "support/files.h"
#include "support/io.h"
#include "support/report.h"
#include "support/text.h"

namespace jt {
namespace {

/// A line longer than this is searched and shown in pieces of this size, so
/// a note of any size costs the same memory.
constexpr size_t kPiece = 1 << 20;

/// Escaped text can be longer than a line; never cut a shown line.
constexpr size_t kNoCap = static_cast<size_t>(-1);

bool highlight() {
  const char* noColor = ::getenv("NO_COLOR");
  return ::isatty(1) && (noColor == nullptr || *noColor == '\0');
}

/// One shown line: the matches marked in bold red on a terminal.
std::string marked(std::string_view line, std::string_view needle, const std::vector<size_t>& at, bool color) {
  if (!color) return escapeForTerminal(line, kNoCap);
  std::string out;
  size_t done = 0;
  for (size_t start : at) {
    out += escapeForTerminal(line.substr(done, start - done), kNoCap);
    out += "\x1b[1;31m" + escapeForTerminal(line.substr(start, needle.size()), kNoCap) + "\x1b[m";
    done = start + needle.size();
  }
  return out + escapeForTerminal(line.substr(done), kNoCap);
}

/// Searches one note line by line; returns the number of matching lines.
size_t searchNote(const std::string& name, std::string_view needle, bool color, Report& report) {
  int fd = ::open(localPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    report.warning("could not read " + shown(name) + " (" + errnoText("open") + ")");
    return 0;
  }
  size_t matches = 0, number = 1;
  std::string line;
  std::vector<size_t> at;
  auto finish = [&](bool whole) {
    if (!line.empty() && line.back() == '\r' && whole) line.pop_back();
    if (findAll(line, needle, &at)) {
      ++matches;
      writeOut(shown(name) + ":" + std::to_string(number) + ": " + marked(line, needle, at, color) + "\n");
    }
    line.clear();
  };
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      report.warning("could not read all of " + shown(name) + " (" + errnoText("read") + ")");
      break;
    }
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t lf = chunk.find('\n');
      line.append(chunk.substr(0, lf));
      if (lf == std::string_view::npos) {
        // The rest of a very long line goes on in the next piece.
        if (line.size() >= kPiece) finish(false);
        break;
      }
      finish(true);
      ++number;
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!line.empty()) finish(true);
  ::close(fd);
  return matches;
}

}  // namespace

bool findAll(std::string_view line, std::string_view needle, std::vector<size_t>* at) {
  at->clear();
  if (needle.empty()) return false;
  bool exact = std::any_of(needle.begin(), needle.end(), [](unsigned char c) { return std::isupper(c); });
  std::string folded, foldedNeedle;
  if (!exact) {
    folded = asciiLower(line);
    foldedNeedle = asciiLower(needle);
    line = folded;
    needle = foldedNeedle;
  }
  for (size_t pos = line.find(needle); pos != std::string_view::npos; pos = line.find(needle, pos + needle.size()))
    at->push_back(pos);
  return !at->empty();
}

int searchNotes(std::string_view text) {
  Report report(remoteSecrets());
  const bool color = highlight();
  size_t matches = 0;
  // Only notes: jt.conf, the sync state, the trash and every other dot-file
  // are never listed, so never searched.
  for (const std::string& name : listLocalNotes()) matches += searchNote(name, text, color, report);
  report.flush();
  if (report.status() != 0) return report.status();
  return matches > 0 ? 0 : 1;
}

}  // namespace jt
