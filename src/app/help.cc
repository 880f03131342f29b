/*
 * Builds the usage screen as one string and leaves the printing to its caller.
 */
#include "app/help.h"

namespace jt {

// Adjacent literals merge before any + runs, so each + has a std::string on one side.
std::string helpText(const std::string& engine, const std::string& remote, const std::string& local) {
  return "Usage: jt [options] [note]\n"
         "\n"
         "  -h Show this help\n"
         "  -d NOTE Delete a note (local + remote)\n"
         "  -r OLD NEW Rename a note (local + remote)\n"
         "  -s [--force] Sync all notes both ways (local + remote)\n"
         "  -c Clear saved credentials\n"
         "\n"
         "Engine: " + engine + "\n"
         "Remote: " + remote + "\n"
         "Local: " + local + "\n";
}

}  // namespace jt
