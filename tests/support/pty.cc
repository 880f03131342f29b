/*
 * Starts jt on the slave side of a pseudo-terminal and drives it from the master side. Output
 * collects in seen_ through readSome(), which both waitFor() and wait() use, while type() writes
 * keys to the same master. A test alternates waitFor() and type(), then calls wait() to reap the
 * child and check its output for sanitizer reports.
 */
#include "support/pty.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/run_jt.h"
#include "support/build_paths.h"

namespace jt::test {

Terminal::Terminal(const std::vector<std::string>& args, const std::string& home,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = 200;
  EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
  std::vector<std::string> texts{test::kJtBinary};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars = sanitizerEnvironment();
  vars.push_back("HOME=" + home);
  vars.push_back("PATH=/usr/bin:/bin");
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  // The child has to lead a new session before TIOCSCTTY can make the slave its controlling
  // terminal. Status 127 means execve failed.
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    ::dup2(slave_, 2);
    ::close(master_);
    ::close(slave_);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

Terminal::~Terminal() {
  // After wait() pid_ is -1, and kill(-1) would signal every process this one may signal, so the
  // check has to stay.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(master_);
  ::close(slave_);
}

// A match moves from_ just past the text, so waiting for the same prompt twice needs it to be
// shown twice. Unmatched output stays searchable, which also finds text split over two reads.
bool Terminal::waitFor(const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen_.find(text, from_) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "never saw [" << text << "] in:\n" << seen_;
      return false;
    }
    // Short slices let the deadline be checked while the terminal is silent.
    readSome(200);
  }
  from_ = seen_.find(text, from_) + text.size();
  return true;
}

void Terminal::type(const std::string& keys) {
  EXPECT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
}

int Terminal::wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // Output may still sit in the terminal after the child has ended; a zero timeout drains it and
  // stops once nothing is waiting.
  while (readSome(0)) {
  }
  expectNoSanitizerReport(seen_);
  return status;
}

bool Terminal::echoOn() {
  termios t{};
  ::tcgetattr(slave_, &t);
  // The settings belong to the terminal, so what the child changed is visible through this
  // process's slave descriptor.
  return t.c_lflag & ECHO;
}

bool Terminal::readSome(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  seen_.append(buf, size_t(n));
  return true;
}

}  // namespace jt::test
