/*
 * Fills in secrets that the settings lack and words the messages that say where a secret came
 * from. takeSecrets goes through the sources with takeSecret, which either runs a command through
 * runSecretCommand or reads an environment variable. The value goes into the Config passed in and
 * its source into `origin`, which saveConfig and warnIfConfigReadable consult later. So the
 * settings must be parsed before secrets are taken, and secrets taken before anything is saved.
 * secretOrigin and settingsToCheck only read the Config.
 */
#include "config/credentials.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "support/escape.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the command this
// process's own variables.
extern char** environ;

namespace jt {

namespace {

/// A secret's first line is all that is kept; more than this is no secret.
constexpr size_t kMaxOutput = 64 * 1024;

const SecretSource* sourceOf(std::span<const SecretSource> sources, const SettingKey& key) {
  for (const SecretSource& s : sources)
    if (s.key == &key || s.key->key == key.key) return &s;
  return nullptr;
}

/// The first variable of `s` that holds a value.
const char* variableOf(const SecretSource& s) {
  // A variable set to the empty string counts as unset, so the search goes on to the next name.
  for (std::string_view name : s.environment)
    if (const char* value = ::getenv(std::string(name).c_str()); value && *value) return name.data();
  return nullptr;
}

/// The value of `key` in `cfg`, without making an entry for it.
std::string valueOf(const Config& cfg, const SettingKey& key) {
  if (key.field) return cfg.*key.field;
  auto it = cfg.more.find(key.key);
  return it == cfg.more.end() ? std::string() : it->second;
}

/// Reads the child's output until it ends, the child is gone and nothing is
/// left, or the time is up (false).
bool readOutput(int fd, pid_t pid, int seconds, std::string& out, int& status, bool& exited) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Short slices: a command that leaves a process behind holding the
    // output open is done when it exits.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) return true;
    if (ready > 0) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return true;
      // Output past the cap is still read, then dropped, so the child does not block on a full
      // pipe. The size is tested before the append: with 65535 bytes held, a full buffer still
      // goes in, making 69631.
      if (out.size() < kMaxOutput) out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (exited) return true;
  }
}

}  // namespace

std::optional<std::string> runSecretCommand(std::string_view what, const std::string& command, int seconds,
                                            std::string* error) {
  const std::string name = std::string(what) + " (" + escapeForTerminal(command) + ")";
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    if (error) *error = name + " " + why;
    return std::nullopt;
  };
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy made on descriptor 1 stays
  // open there. The parent must close its own write end after the spawn, or the read would never
  // see the end of the output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("could not be started: " + std::string(::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  char sh[] = "sh", dashC[] = "-c";
  std::string text = command;
  char* argv[] = {sh, dashC, text.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawn returns the error number itself, so the text comes from rc and not from errno.
    return fail("could not be started: " + std::string(::strerror(rc)));
  }
  std::string out;
  int status = 0;
  bool exited = false;
  bool finished = readOutput(fds[0], pid, seconds, out, status, exited);
  ::close(fds[0]);
  if (!finished && !exited) ::kill(pid, SIGKILL);
  if (!exited) ::waitpid(pid, &status, 0);
  // Tested before the signal, since a command killed at the limit would otherwise be reported as
  // stopped by signal 9.
  if (!finished) return fail("did not finish within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds"));
  if (WIFSIGNALED(status)) return fail("was stopped by signal " + std::to_string(WTERMSIG(status)));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return fail("failed with status " + std::to_string(WEXITSTATUS(status)));
  // Without a line feed, find gives npos and the whole output is the line. "abc\r\nuser" yields
  // "abc".
  std::string line = out.substr(0, out.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  if (line.empty()) return fail(out.empty() ? "printed nothing" : "printed an empty first line");
  return line;
}

std::string secretOrigin(const Config& cfg, std::span<const SecretSource> sources, const SettingKey& key) {
  const SecretSource* s = sourceOf(sources, key);
  if (!s) return {};
  // A value with an entry in `origin` was put there by takeSecret, so its source is still reported
  // after the secret has been filled in.
  if (!valueOf(cfg, key).empty() && !cfg.origin.contains(key.key)) return {};
  if (const std::string command = valueOf(cfg, *s->command); !command.empty())
    return std::string(s->command->key) + " (" + escapeForTerminal(command) + ")";
  if (const char* name = variableOf(*s)) return name;
  return {};
}

bool takeSecret(Config& cfg, std::span<const SecretSource> sources, const SettingKey& key, std::string* error) {
  const SecretSource* s = sourceOf(sources, key);
  // This reference stays good while setting adds the command's entry below, because inserting into
  // a std::map moves no elements.
  std::string& value = setting(cfg, key);
  if (!s || !value.empty()) return true;
  if (const std::string command = setting(cfg, *s->command); !command.empty()) {
    std::optional<std::string> line = runSecretCommand(s->command->key, command, kSecretCommandSeconds, error);
    // A failed command ends the attempt; the environment is not tried in its place.
    if (!line) return false;
    value = *line;
    cfg.origin[std::string(key.key)] = std::string(s->command->key);
  } else if (const char* name = variableOf(*s)) {
    value = ::getenv(name);
    cfg.origin[std::string(key.key)] = name;
  }
  return true;
}

std::string settingsToCheck(const Config& cfg, std::initializer_list<std::string_view> keys) {
  std::string inFile, elsewhere;
  for (std::string_view key : keys) {
    auto it = cfg.origin.find(key);
    std::string name = it == cfg.origin.end() ? std::string(key) : it->second;
    // A command's key is in jt.conf; a variable is not.
    bool fromFile = it == cfg.origin.end() || name.ends_with("_COMMAND");
    std::string& list = fromFile ? inFile : elsewhere;
    list += (list.empty() ? "" : " and ") + name + (fromFile ? "" : " (from the environment)");
  }
  if (!inFile.empty()) inFile += " in " + configPath;
  // With jt_USER from the file and jt_PASS from a variable PW, this gives "jt_USER in <configPath>
  // and PW (from the environment)".
  return inFile + (inFile.empty() || elsewhere.empty() ? "" : " and ") + elsewhere;
}

bool takeSecrets(Config& cfg, std::span<const SecretSource> sources, std::string* error) {
  // Stops at the first failure; secrets filled before it stay in `cfg`.
  for (const SecretSource& s : sources)
    if (!takeSecret(cfg, sources, *s.key, error)) return false;
  return true;
}

}  // namespace jt
