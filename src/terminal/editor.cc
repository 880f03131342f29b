#include "terminal/editor.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/escape.h"
#include "support/text.h"

extern char** environ;

namespace jt {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

/// Where a whole value or a first word leads, and whether the search found a
/// program it refuses to run (then no other reading of the value is tried).
struct Lookup {
  ProgramLookup found;
  bool refused = false;
};

Lookup lookUp(std::string_view name, std::string_view pathVar) {
  Lookup result;
  if (name.empty()) {
    result.found.error = "no program named";
    return result;
  }
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      result.found.path = path;
    } else {
      result.found.error = strerror(errno);
    }
    return result;
  }
  size_t start = 0;
  while (!pathVar.empty()) {
    size_t end = pathVar.find(':', start);
    std::string_view entry = pathVar.substr(start, end == std::string_view::npos ? end : end - start);
    std::string dir = entry.empty() ? std::string(".") : std::string(entry);
    std::string candidate = dir + "/" + std::string(name);
    if (isExecutableFile(candidate)) {
      if (entry.empty() || entry.front() != '/') {
        result.refused = true;
        result.found.error = "PATH finds it first in " +
                             (entry.empty() ? std::string("an empty entry (the current directory)")
                                            : "the relative entry \"" + std::string(entry) + "\"") +
                             ", and no program is run from a relative PATH entry";
      } else {
        result.found.path = candidate;
      }
      return result;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  result.found.error = "not found in PATH";
  return result;
}

/// Ignores the terminal's interrupt and quit signals for as long as it lives,
/// so that a Ctrl-C meant for the editor cannot end jt before the note is
/// uploaded.
class IgnoreTerminalSignals {
 public:
  IgnoreTerminalSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInt_);
    ::sigaction(SIGQUIT, &ignore, &oldQuit_);
  }
  ~IgnoreTerminalSignals() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGQUIT, &oldQuit_, nullptr);
  }
  IgnoreTerminalSignals(const IgnoreTerminalSignals&) = delete;
  IgnoreTerminalSignals& operator=(const IgnoreTerminalSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
};

/// How an editor ended by a signal is said: by the keys that sent it, when
/// the terminal did.
std::string endedBy(int signal) {
  if (signal == SIGINT) return "was interrupted (Ctrl-C)";
  if (signal == SIGQUIT) return "was stopped (Ctrl-\\)";
  const char* name = strsignal(signal);
  return "was ended by signal " + std::to_string(signal) + (name ? " (" + std::string(name) + ")" : "");
}

}  // namespace

std::string editor(std::string_view pathVar) {
  // VISUAL first, as git and most Unix tools read them; a value of blanks
  // only is no choice.
  for (const char* variable : {"VISUAL", "EDITOR"}) {
    const char* value = ::getenv(variable);
    if (value && !trimSpace(value).empty()) return value;
  }
  for (const char* name : kFallbackEditors)
    if (!findProgram(name, pathVar).path.empty()) return name;
  return {};
}

std::string editor() {
  const char* pathVar = ::getenv("PATH");
  return editor(pathVar ? pathVar : "");
}

std::string editorFailure(std::string_view value, std::string_view error) {
  const std::string fix = "; set VISUAL or EDITOR to the command that starts your editor";
  if (value.empty()) return "cannot start an editor: none of nano, editor or vi is in PATH" + fix;
  return "cannot start editor " + escapeForTerminal(value) + ": " + std::string(error) + fix;
}

std::optional<std::vector<std::string>> splitWords(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      size_t close = value.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(value.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == value.size()) return std::nullopt;
        char d = value[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < value.size() && strchr("\\\"$`\n", value[i + 1])) {
          if (value[++i] != '\n') word += value[i];
        } else {
          word += d;
        }
      }
    } else if (c == '\\') {
      if (++i == value.size()) return std::nullopt;
      if (value[i] != '\n') word += value[i];
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

ProgramLookup findProgram(std::string_view name, std::string_view pathVar) { return lookUp(name, pathVar).found; }

EditorCommand editorCommand(std::string_view value, std::string_view pathVar) {
  Lookup whole = lookUp(value, pathVar);
  if (!whole.found.path.empty()) return {whole.found.path, {std::string(value)}, ""};
  if (whole.refused) return {"", {}, whole.found.error};
  std::optional<std::vector<std::string>> words = splitWords(value);
  if (!words) return {"", {}, "no such program, and its quotes are unbalanced"};
  if (words->empty() || (words->size() == 1 && words->front() == value)) return {"", {}, whole.found.error};
  Lookup first = lookUp(words->front(), pathVar);
  if (first.found.path.empty()) return {"", {}, first.found.error};
  return {first.found.path, std::move(*words), ""};
}

bool runEditor(std::string_view value, const std::string& file, std::string* error, std::string* failure) {
  const char* pathVar = ::getenv("PATH");
  EditorCommand command = editorCommand(value, pathVar ? pathVar : "");
  if (command.program.empty()) {
    *error = command.error;
    return false;
  }

  command.args.push_back(file);
  std::vector<char*> argv;
  for (std::string& arg : command.args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  IgnoreTerminalSignals ignoring;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  // The editor gets the terminal and nothing else of jt's: not the
  // connection libcurl keeps alive, nor its socket pair, nor the lock.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = strerror(rc);
    return false;
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failure) {
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      *failure = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      *failure = endedBy(WTERMSIG(status));
    }
  }
  return true;
}

}  // namespace jt
