#include "store/names.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "config/config.h"
#include "support/digest.h"
#include "support/escape.h"
#include "support/report.h"
#include "support/text.h"

namespace jt {

std::string notePathToName(std::string_view raw) {
  // Tab completion from elsewhere gives ~/jt/ideas.md, an absolute path.
  if (notesDir.empty() || notesDir.front() != '/') return std::string(raw);
  const std::string prefix = cleanPath(notesDir) + "/";
  if (raw.size() > prefix.size() && raw.starts_with(prefix)) return std::string(raw.substr(prefix.size()));
  return std::string(raw);
}

std::optional<std::string> sanitize(std::string_view raw, Report& report) {
  const std::string given = notePathToName(raw);
  std::optional<std::string> name = completeName(given);
  if (!name) {
    std::string why = nameProblem(given);
    report.plain("Invalid name");
    report.error(escapeForTerminal(raw) + ": " + (why.empty() ? "not a note name" : why));
  }
  return name;
}

std::string localPath(std::string_view name) {
  // Every caller checks its names first; this is the last line of defence
  // against a path onto jt's own files or out of the notes directory.
  if (!isNoteName(name)) throw std::invalid_argument("not a note name: " + std::string(name));
  return joinPath(notesDir, name);
}

// A read error ends the digest at the bytes read so far.
std::string fileHash(const std::string& path) { return digestFile(path, DigestKind::Md5).hex; }

}  // namespace jt
