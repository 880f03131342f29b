/*
 * Runs a program found through PATH and collects its output with a poll loop over self-closing
 * pipes. Setup failures throw, and a timeout is reported in the RunResult instead of failing the
 * test itself. Standard error is checked for sanitizer reports after the child has been reaped.
 * haveProgram() walks the same PATH, so a test can ask first whether a tool is there.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>

namespace jt::test {

namespace {

/// A pipe whose ends close themselves.
struct Pipe {
  // -1 marks an end as closed; the poll loop relies on it to tell which streams remain.
  int fd[2] = {-1, -1};
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    closeEnd(0);
    closeEnd(1);
  }
  // May be called repeatedly: the reset to -1 keeps the destructor from closing a descriptor
  // number that has since been reused.
  void closeEnd(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

std::vector<std::string> childEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> vars;
  const char* path = getenv("PATH");
  vars["PATH"] = path ? path : "/usr/bin:/bin";
  vars["LANG"] = "C.UTF-8";
  if (options.home) vars["HOME"] = *options.home;
  for (const std::string& var : sanitizerEnvironment()) vars[var.substr(0, var.find('='))] = var.substr(var.find('=') + 1);
  // Applied last and in order, so a nullopt also removes a default or an earlier entry of the same
  // name.
  for (const auto& [key, value] : options.env) {
    if (value)
      vars[key] = *value;
    else
      vars.erase(key);
  }
  std::vector<std::string> env;
  for (const auto& [key, value] : vars) env.push_back(key + "=" + value);
  return env;
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) throw std::invalid_argument("runProgram: empty argv");
  std::vector<std::string> env = childEnvironment(options);
  std::vector<char*> cargv, cenv;
  // The pointers refer to the strings in argv and env, so neither may change before the exec. The
  // cast only satisfies the signature of execvpe, which doesn't write to them.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  Pipe in, out, err;
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in.fd[0], 0);
    dup2(out.fd[1], 1);
    dup2(err.fd[1], 2);
    // Its own process group, so a timeout also ends whatever it started.
    setpgid(0, 0);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // The search uses the PATH of the calling process, not the one in cenv: a PATH in options.env
    // affects what the program sees, not which program is found.
    execvpe(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  // The parent has to drop its copies of the child's ends, or the reads below would never reach
  // end of file.
  in.closeEnd(0);
  out.closeEnd(1);
  err.closeEnd(1);

  RunResult result;
  size_t written = 0;
  if (options.input.empty()) in.closeEnd(1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool killed = false;
  // Writing to a child that has closed its input then returns an error, which closes the pipe
  // below, instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    // Rebuilt each round from the ends still open, so entries are recognised by descriptor rather
    // than by position.
    std::vector<pollfd> fds;
    if (in.fd[1] >= 0) fds.push_back({in.fd[1], POLLOUT, 0});
    if (out.fd[0] >= 0) fds.push_back({out.fd[0], POLLIN, 0});
    if (err.fd[0] >= 0) fds.push_back({err.fd[0], POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The negative pid addresses the whole process group the child created.
      kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in.fd[1]) {
        ssize_t n = write(p.fd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == options.input.size()) in.closeEnd(1);
        continue;
      }
      char buf[65536];
      ssize_t n = read(p.fd, buf, sizeof buf);
      Pipe& pipe = p.fd == out.fd[0] ? out : err;
      std::string& sink = p.fd == out.fd[0] ? result.out : result.err;
      if (n > 0)
        sink.append(buf, static_cast<size_t>(n));
      else
        pipe.closeEnd(0);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (killed) {
    result.status = -1;
    // Leaves the reason in the captured text: with a limit of 60 the output ends in "<killed after
    // 60 s>".
    result.err += "\n<killed after " + std::to_string(options.timeoutSeconds) + " s>";
  } else {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  expectNoSanitizerReport(result.err);
  return result;
}

bool haveProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  // With "/bin:/usr/bin" (13 characters) start goes 0, 5, 14 and the loop ends. An empty PATH
  // gives one empty entry, which is skipped, so the answer is false.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace jt::test
