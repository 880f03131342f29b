#pragma once
// jt on a pseudo-terminal, looked at and typed at like a user would.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace jt::test {

class Terminal {
 public:
  /// Starts jt with `args`, HOME=`home`, PATH=/usr/bin:/bin and `env`, its
  /// standard streams all on the terminal.
  Terminal(const std::vector<std::string>& args, const std::string& home,
           const std::vector<std::pair<std::string, std::string>>& env = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  /// Reads the terminal until `text` has appeared since the last call.
  bool waitFor(const std::string& text);
  void type(const std::string& keys);
  /// Waits for jt to end and returns its wait status.
  int wait();
  bool echoOn();
  /// Everything the terminal showed so far.
  const std::string& seen() const { return seen_; }

 private:
  bool readSome(int timeoutMs);

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
  size_t from_ = 0;
};

}  // namespace jt::test
