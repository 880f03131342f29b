/*
 * Builds the help screen as one string and leaves the printing to the caller. The arguments go in
 * exactly as given, so escaping and masking must be done beforehand.
 */
#include "app/help.h"

namespace jt {

std::string helpText(const std::string& engine, const std::string& remote, const std::string& local,
                     const std::string& account) {
  // A non-empty account wins, and engine and remote are then ignored. Either form ends in a
  // newline, which the "Local: " line appended below relies on to start its own line.
  std::string where = account.empty() ? "Engine: " + engine + "\nRemote: " + remote + "\n" : "Account: " + account + "\n";
  return "Usage: jt [options] [note]\n"
         "\n"
         "  -h, --help Show this help\n"
         "  --version Show the version of jt\n"
         "  -d NOTE Delete a note (local + remote)\n"
         "  -r OLD NEW Rename a note (local + remote)\n"
         "  -s [--force] [--dry-run] [--reupload] Sync all notes both ways (local + remote)\n"
         "  -l [TEXT] List the notes, newest first (names holding TEXT)\n"
         "  -g TEXT Show the lines of every note that hold TEXT\n"
         "  -a NOTE [TEXT] Append a line to a note (or standard input)\n"
         "  -c Clear saved credentials\n"
         "  -- NOTE Edit a note whose name begins with -\n"
         "\n" +
         where + "Local: " + local + "\n"
         "\n"
         "See man jt for the whole manual.\n";
}

}  // namespace jt
