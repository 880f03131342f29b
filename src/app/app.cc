#include "app/app.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/help.h"
#include "config/config.h"
#include "config/setup.h"
#include "commands/delete_rename.h"
#include "commands/edit.h"
#include "commands/list.h"
#include "store/names.h"
#include "commands/search.h"
#include "store/store.h"
#include "commands/sync.h"
#include "remote/engine.h"
#include "remote/remote.h"
#include "support/files.h"
#include "support/escape.h"
#include "support/io.h"
#include "support/report.h"
#include "support/secrets.h"

namespace jt {
namespace {

using Args = std::vector<std::string_view>;

/// What the command line asks for, once its words are sorted out.
struct Request {
  enum Kind { Edit, Help, Version, Clear, Delete, Rename, Sync, List, Search, Append, Usage, Refused } kind = Edit;
  std::vector<std::string_view> operands;  ///< note names, as typed (-a: the name, then the words)
  bool force = false;                      ///< -s --force
  std::string text;                        ///< Usage: the line; Refused: why
  bool dryRun = false;                     ///< -s --dry-run
  bool reupload = false;                   ///< -s --reupload
};

/// One command of the command line: its flag, how many words it takes
/// after it (at least, at most) and what to print with too few.
struct Command {
  std::string_view flag;
  Request::Kind kind;
  size_t least, most;
  std::string_view usage;
};

constexpr Command kCommands[] = {
    {"-h", Request::Help, 0, 0, ""},
    {"--help", Request::Help, 0, 0, ""},
    {"--version", Request::Version, 0, 0, ""},
    {"-c", Request::Clear, 0, 0, ""},
    {"-d", Request::Delete, 1, 1, "Usage: jt -d NOTE\n"},
    {"-r", Request::Rename, 2, 2, "Usage: jt -r OLD NEW\n"},
    {"-s", Request::Sync, 0, 0, ""},
    {"-l", Request::List, 0, 1, ""},
    {"-g", Request::Search, 1, 1, "Usage: jt -g TEXT\n"},
    {"-a", Request::Append, 1, SIZE_MAX, "Usage: jt -a NOTE [TEXT...]\n"},
};

/// How a word looks to the user in a refusal: as typed when it is plain,
/// else quoted for the shell.
std::string quotedWord(std::string_view word) {
  bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) || std::strchr("-_./+:@%,=", c) != nullptr || c >= 0x80;
  });
  if (plain) return escapeForTerminal(word);
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return escapeForTerminal(quoted + "'");
}

Request refuse(std::string text) { return {Request::Refused, {}, false, std::move(text)}; }

Request unknownOption(std::string_view word) {
  return refuse("unknown option " + quotedWord(word) + "; jt -h lists the commands");
}

/// Words beyond those a command takes are refused rather than dropped: they
/// are most often the rest of a name with blanks.
Request tooManyWords(std::string_view flag, const Args& names, size_t wanted) {
  auto joined = [&](size_t from) {
    std::string out;
    for (size_t i = from; i < names.size(); ++i) out += (i == from ? "" : " ") + std::string(names[i]);
    return out;
  };
  std::string text = "too many words (" + escapeForTerminal(joined(wanted)) + "); ";
  if (wanted == 0) return refuse(text + "jt " + std::string(flag) + " takes no note name");
  if (flag == "-g" || flag == "-l") return refuse(text + "quote a text that has blanks, as in jt " + std::string(flag) + " " + quotedWord(joined(0)));
  std::string command = flag.empty() ? "jt " : "jt " + std::string(flag) + " ";
  if (wanted == 1) return refuse(text + "a name with blanks needs quotes, as in " + command + quotedWord(joined(0)));
  return refuse(text + "a name with blanks needs quotes, as in " + command + "'old name' 'new name'");
}

/// Takes a word that is an option of -s; false for any other.
bool syncOption(Request& request, std::string_view word) {
  bool* option = word == "--force" ? &request.force : word == "--dry-run" ? &request.dryRun
               : word == "--reupload" ? &request.reupload : nullptr;
  if (option) *option = true;
  return option != nullptr;
}

/// Sorts the words after the program's name: the command (the first word,
/// or an edit), its options, and its note names. "--" ends the options, so
/// `jt -- -x` edits a note named -x, and `jt -a ideas -- -x` appends "-x".
Request parse(const Args& args) {
  const Command* command = nullptr;
  size_t i = 0;
  if (!args.empty())
    for (const Command& c : kCommands)
      if (args[0] == c.flag) command = &c;
  if (command) i = 1;
  Request request;
  request.kind = command ? command->kind : Request::Edit;
  bool optionsEnd = false;
  Args names;
  for (; i < args.size(); ++i) {
    std::string_view word = args[i];
    if (!optionsEnd && word == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && request.kind == Request::Sync && syncOption(request, word)) {
      // Set in the request.
    } else if (!optionsEnd && word.starts_with('-')) {
      return unknownOption(word);
    } else {
      names.push_back(word);
    }
  }
  const size_t most = command ? command->most : 1;
  if (names.size() > most) return tooManyWords(command ? command->flag : "", names, most);
  if (command && names.size() < command->least) return {Request::Usage, {}, false, std::string(command->usage)};
  request.operands = names;
  if (request.kind == Request::Edit && names.empty()) request.operands = {"note"};
  return request;
}

/// From here on the process holds the token or password: no core dump and
/// no other process of the user reads them out of its memory.
void holdSecrets() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

int clearCommand() {
  // A missing file is as cleared as a removed one; any other failure leaves
  // the settings in place, and saying "cleared" would be untrue.
  if (::unlink(configPath.c_str()) != 0 && errno != ENOENT) {
    failNow(escapeForTerminal(errnoText("could not remove " + configPath)) + "; the settings stay");
    return 1;
  }
  writeOut("Config cleared.\n");
  return 0;
}

int runCommand(const Request& r) {
  switch (r.kind) {
    case Request::Delete:
      return deleteNote(r.operands[0]);
    case Request::Rename:
      return renameNote(r.operands[0], r.operands[1]);
    case Request::Sync:
      return syncAll({r.force, r.dryRun, r.reupload});
    case Request::Append:
      return appendNote(r.operands[0], {r.operands.begin() + 1, r.operands.end()});
    default:
      return editNote(r.operands[0]);
  }
}

/// The help, which needs no account: without a usable one it says how to
/// set one up instead of naming the remote.
int helpCommand() {
  initPaths();
  holdSecrets();
  std::string error;
  if (!loadConfig(&error)) {
    writeOut(helpText("", "", escapeForTerminal(notesDir), escapeForTerminal(error)));
    return 0;
  }
  warnIfConfigReadable();
  if (!accountBegun()) {
    writeOut(helpText("", "", escapeForTerminal(notesDir), "none set up yet; jt NOTE asks for one"));
    return 0;
  }
  if (!chooseEngine()) {
    writeOut(helpText("", "", escapeForTerminal(notesDir), "incomplete: " + escapeForTerminal(incompleteHint())));
    return 0;
  }
  showHelp();
  return 0;
}

/// The paths, then the settings (the process holds secrets from here on);
/// false, said, when jt.conf cannot be used.
bool readSettings() {
  initPaths();
  holdSecrets();
  if (std::string error; !loadConfig(&error)) {
    failNow(error);
    return false;
  }
  return true;
}

/// The list needs no account: without one it shows the local notes alone.
int listCommand(const Request& r) {
  if (!readSettings()) return 1;
  bool account = accountBegun() && chooseEngine();
  return listNotesCommand(r.operands.empty() ? std::string_view() : r.operands[0], account);
}

/// The commands that talk to the remote: settings read, the first-run
/// dialogue when there are none, the engine chosen.
int remoteCommand(const Request& r) {
  if (!readSettings()) return 1;
  warnIfConfigReadable();
  if (!accountBegun() && !firstRun()) return 1;
  // Said without the account's secrets, which are not all known yet.
  if (Report setup({}); !detectEngine(setup)) return setup.status();
  int status = runCommand(r);
  // Heard while the command ran, and true whatever it achieved.
  for (const std::string& warning : takeRemoteWarnings()) warnNow(warning, remoteSecrets());
  return status;
}

}  // namespace

void initPaths() {
  const char* home = ::getenv("HOME");
  notesDir = joinPath(home ? home : "", "jt");
  configPath = joinPath(notesDir, "jt.conf");
  // A directory that cannot be made shows up later as a missing config file.
  makeDirs(notesDir, 0700);
}

// The settings come from jt.conf and the path from HOME: shown as outside text.
void showHelp() {
  constexpr size_t kWhole = 4096;  // a long URL is shown whole
  writeOut(helpText(engine, escapeForTerminal(maskSecrets(currentEngine().describe(config), remoteSecrets()), kWhole),
                    escapeForTerminal(notesDir, kWhole), {}));
}

int runMain(int argc, char** argv) {
  Request request = parse(argc > 0 ? Args(argv + 1, argv + argc) : Args());
  // Answered before the settings are read: a broken or missing jt.conf must
  // not stand between a user and the version, the help or a fresh start.
  switch (request.kind) {
    case Request::Refused:
      failNow(request.text);
      return 2;
    case Request::Version:
      writeOut("jt " JT_VERSION "\n");
      return 0;
    case Request::Usage:
      writeOut(request.text);
      return 0;
    default:
      break;
  }
  // Whatever fails here happens before a note's base is recorded, so the
  // local bytes stay protected: say so and end with a failure, never abort.
  try {
    if (request.kind == Request::Help) return helpCommand();
    if (request.kind == Request::List) return listCommand(request);
    if (request.kind == Request::Search) {
      // Only the local files: no settings, no remote.
      initPaths();
      return searchNotes(request.operands[0]);
    }
    if (request.kind == Request::Clear) {
      initPaths();
      return clearCommand();
    }
    return remoteCommand(request);
  } catch (const StoreRefusal& e) {
    failNow(escapeForTerminal(e.what()), remoteSecrets());
  } catch (const std::bad_alloc&) {
    failNow("out of memory; no local note was lost");
  } catch (const std::exception& e) {
    failNow("internal error (" + escapeForTerminal(e.what()) + "); no local note was lost", remoteSecrets());
  }
  return 1;
}

}  // namespace jt
