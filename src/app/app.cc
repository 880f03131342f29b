#include "app/app.h"

#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/help.h"
#include "config/config.h"
#include "config/setup.h"
#include "notes/delete_rename.h"
#include "notes/edit.h"
#include "notes/names.h"
#include "notes/store.h"
#include "notes/sync.h"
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

/// A command chosen by the first argument; `run` gets every argument, the
/// first included, and returns the exit status.
struct Command {
  std::string_view flag;
  int (*run)(const Args& args);
};

/// Commands that need words after their flag, and what to print without them.
struct Operands {
  std::string_view flag;
  size_t count;
  std::string_view usage;
};

int helpCommand(const Args&) {
  showHelp();
  return 0;
}

int deleteCommand(const Args& args) { return deleteNote(args[1]); }

int renameCommand(const Args& args) { return renameNote(args[1], args[2]); }

int syncCommand(const Args& args) {
  bool force = std::find(args.begin() + 1, args.end(), "--force") != args.end();
  return syncAll(force);
}

int clearCommand(const Args&) {
  // A missing file is as cleared as a removed one.
  ::unlink(configPath.c_str());
  writeOut("Config cleared.\n");
  return 0;
}

constexpr Operands kOperands[] = {
    {"-d", 1, "Usage: jt -d NOTE\n"},
    {"-r", 2, "Usage: jt -r OLD NEW\n"},
};

const Command kCommands[] = {
    {"-h", helpCommand},
    {"--help", helpCommand},
    {"-c", clearCommand},
    {"-d", deleteCommand},
    {"-r", renameCommand},
    {"-s", syncCommand},
};

// Any other first argument, or none, names a note to edit.
int editCommand(const Args& args) { return editNote(args[0]); }

int dispatch(const Args& args) {
  if (args.empty()) return editCommand({"note"});
  for (const Operands& o : kOperands)
    if (args[0] == o.flag && args.size() <= o.count) {
      writeOut(o.usage);
      return 0;
    }
  for (const Command& c : kCommands)
    if (args[0] == c.flag) return c.run(args);
  return editCommand(args);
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
                    escapeForTerminal(notesDir, kWhole)));
}

int runMain(int argc, char** argv) {
  // Answered before the settings are read: a broken or missing jt.conf must
  // not stand between a user and the version they are running.
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    writeOut("jt " JT_VERSION "\n");
    return 0;
  }
  // Whatever fails here happens before a note's base is recorded, so the
  // local bytes stay protected: say so and end with a failure, never abort.
  try {
    initPaths();
    // From here on the process holds the token or password: no core dump
    // and no other process of the user reads them out of its memory.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (std::string error; !loadConfig(&error)) {
      failNow(error);
      return 1;
    }
    warnIfConfigReadable();
    if (!accountBegun() && !firstRun()) return 1;
    detectEngine();
    int status = dispatch(argc > 0 ? Args(argv + 1, argv + argc) : Args());
    // Heard while the command ran, and true whatever it achieved.
    for (const std::string& warning : takeRemoteWarnings()) warnNow(warning, remoteSecrets());
    return status;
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
