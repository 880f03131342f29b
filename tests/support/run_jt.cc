#include "support/run_jt.h"
#include "support/build_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string_view>

#include <gtest/gtest.h>

namespace jt::test {
namespace {

using Clock = std::chrono::steady_clock;

// Later layers replace earlier ones: defaults, HOME, sanitizer settings, then options.env. A
// nullopt stays in the map as a marker and is dropped when the list is built, so {"LANG", nullopt}
// removes the default LANG.
std::vector<std::string> childEnvironment(const RunOptions& options) {
  std::map<std::string, std::optional<std::string>> vars;
  const char* path = ::getenv("PATH");
  vars["PATH"] = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  vars["LANG"] = "C.UTF-8";
  if (options.home) vars["HOME"] = *options.home;
  // Splits at the first '=' because values hold more of them: "ASAN_OPTIONS=detect_leaks=1" gives
  // the name ASAN_OPTIONS and the value "detect_leaks=1".
  for (const std::string& var : sanitizerEnvironment()) vars[var.substr(0, var.find('='))] = var.substr(var.find('=') + 1);
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> env;
  for (const auto& [name, value] : vars)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

// The result points into `texts`, which must outlive it and not be changed meanwhile. The closing
// null is the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> sanitizerEnvironment() {
  std::vector<std::string> vars;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = ::getenv(name);
    // Applies even when ASAN_OPTIONS itself is unset, so the children can have settings the test
    // process lacks.
    if (const char* child = ::getenv("JT_CHILD_ASAN_OPTIONS"); child && std::string_view(name) == "ASAN_OPTIONS")
      value = child;
    if (value) vars.push_back(std::string(name) + "=" + value);
  }
  return vars;
}

void expectNoSanitizerReport(const std::string& output) {
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "SUMMARY: UndefinedBehaviorSanitizer",
                           ": runtime error: "})
    if (output.find(mark) != std::string::npos) {
      ADD_FAILURE() << "a child reported a sanitizer error:\n" << output;
      // One failure per output is enough, even if several marks occur in it.
      return;
    }
}

RunResult runJt(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are allowed in a threaded test process.
  std::vector<std::string> argvTexts{test::kJtBinary};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts = childEnvironment(options);
  std::vector<char*> argv = pointers(argvTexts);
  std::vector<char*> envp = pointers(envTexts);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return result;
  }
  // A child that exits without reading all its input must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);

  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return result;
  }
  if (pid == 0) {
    // Own process group, so a timeout also ends whatever the child started.
    ::setpgid(0, 0);
    // The signals that end a run from a terminal do so here too, whatever
    // the test runner ignores.
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (cwd && ::chdir(cwd) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  if (options.started) options.started(pid);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  int inFd = in[1];
  ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (options.input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  int outFd = out[0], errFd = err[0];
  const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool timedOut = false;
  while (outFd >= 0 || errFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int n = ::poll(fds, 3, static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (inFd >= 0 && fds[0].revents) {
      ssize_t w = ::write(inFd, options.input.data() + written, options.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == options.input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
    int* readers[2] = {&outFd, &errFd};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int k = 0; k < 2; ++k) {
      if (*readers[k] < 0 || !fds[k + 1].revents) continue;
      char buf[65536];
      ssize_t r = ::read(*readers[k], buf, sizeof buf);
      if (r > 0) {
        sinks[k]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(*readers[k]);
        *readers[k] = -1;
      }
    }
  }
  if (timedOut) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  for (int fd : {inFd, outFd, errFd})
    if (fd >= 0) ::close(fd);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    ADD_FAILURE() << "jt did not finish within " << options.timeoutSeconds << " s; output so far:\n"
                  << result.out << result.err;
    result.status = -1;
  } else {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  expectNoSanitizerReport(result.err);
  return result;
}

::testing::AssertionResult clean(const RunResult& r) {
  if (r.status == 0 && r.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "exit " << r.status << ", stderr: " << r.err << "\nstdout: " << r.out;
}

}  // namespace jt::test
