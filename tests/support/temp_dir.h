#pragma once
// A temporary directory removed with everything in it when the test ends.

#include <map>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace jt::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() + "/" + rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

/// Writes a file, creating its parent directories.
void writeFile(const std::string& path, const std::string& content);
/// Writes a file only its owner may read (mode 0600), as jt.conf should be.
void writePrivateFile(const std::string& path, const std::string& content);
/// The whole file, or "<missing>" when it cannot be read.
std::string slurp(const std::string& path);
/// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
/// Every entry below `dir` (folders too), by its path there, sorted: what a
/// test checks to catch stray temporary files.
std::vector<std::string> entriesBelow(const std::string& dir);
/// True when `part` occurs in `text`.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

/// True when `name` is a conflict copy of the note `stem`.md
/// ("<stem>.conflict-<machine>-<date>-<time>[-N].md"), wherever the tests
/// look for one.
inline bool isConflictCopy(const std::string& name, const std::string& stem) {
  return name.starts_with(stem + ".conflict-") && name.ends_with(".md");
}
/// The local date `daysAgo` days before now as "YYYY-MM-DD", the name of a
/// day folder of the trash.
std::string localDay(int daysAgo);
/// Every file below the trash of the notes directory `notesDir`, by its path
/// there ("2027-01-04/ideas.md"), with its content.
std::map<std::string, std::string> trashFiles(const std::string& notesDir);
/// Every temporary file of jt's (".jt-tmp-*") below `dir`, with its size.
std::vector<std::pair<std::string, uintmax_t>> tempFilesBelow(const std::string& dir);

/// The machine part of this machine's conflict names, from its host name.
std::string thisMachinePart();
/// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

/// A socket listening on 127.0.0.1:`port` (0: a free one), with
/// SO_REUSEADDR so that a server restarted on its port binds it again at
/// once; the port it got goes to `bound`. -1 when it cannot listen.
int listenOnLoopback(int port, int* bound);
/// A connection to 127.0.0.1:`port`; -1 when none is made.
int connectToLoopback(int port);

/// A port on 127.0.0.1 that refuses connections for as long as this lives:
/// bound, never listening, so no server of a test running alongside can be
/// handed it and answer in its place. Given a port, it holds that one (a
/// stopped server's); else a free one.
class ClosedPort {
 public:
  explicit ClosedPort(int port = 0);
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace jt::test
