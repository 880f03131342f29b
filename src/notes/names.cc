#include "notes/names.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "config/config.h"
#include "support/digest.h"
#include "support/escape.h"
#include "support/io.h"

namespace jt {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);  // a relative path may climb above its start
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out;
  for (std::string_view part : parts) {
    if (rooted || !out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return cleanPath(joined);
}

namespace {

// A name goes into messages and file names; a control byte in it would act
// on the terminal or hide what the name really is.
bool hasControlByte(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// True when `test` holds for one of the "/"-separated elements of `name`.
template <typename Test>
bool anyElement(std::string_view name, Test test) {
  for (size_t i = 0; i <= name.size();) {
    size_t end = name.find('/', i);
    if (end == std::string_view::npos) end = name.size();
    if (test(name.substr(i, end - i))) return true;
    i = end + 1;
  }
  return false;
}

// The one spelling of a name that is the same on the remote and here: no
// empty or "." element (a leading "/" makes an empty one).
bool plainForm(std::string_view name) {
  return !anyElement(name, [](std::string_view element) { return element.empty() || element == "."; });
}

// A file name before the suffix: ".md" alone is a dot-file that no listing
// returns.
bool hasFileName(std::string_view name) {
  size_t last = name.rfind('/');
  return (last == std::string_view::npos ? name : name.substr(last + 1)) != ".md";
}

}  // namespace

bool isNoteName(std::string_view name) {
  return name.ends_with(".md") && !hasControlByte(name) && !anyElement(name, [](std::string_view element) {
    return element == ".." || element == "jt.conf" || element.starts_with(".jt-");
  });
}

std::optional<std::string> completeName(std::string_view raw) {
  if (raw.find("..") != std::string_view::npos || raw == "jt.conf" || !plainForm(raw)) return std::nullopt;
  std::string name(raw);
  if (!name.ends_with(".md")) name += ".md";
  if (!isNoteName(name) || !hasFileName(name)) return std::nullopt;
  return name;
}

bool acceptableListedName(std::string_view name) {
  return isNoteName(name) && name.find("..") == std::string_view::npos && plainForm(name) && hasFileName(name);
}

std::string nameProblem(std::string_view raw) {
  if (raw.empty()) return "a name may not be empty";
  if (hasControlByte(raw)) return "a name may not hold control characters";
  if (raw.find("..") != std::string_view::npos) return "a name may not hold \"..\"";
  if (anyElement(raw, [](std::string_view e) { return e == "jt.conf"; }) && !completeName(raw))
    return "jt.conf is the name of jt's settings";
  if (anyElement(raw, [](std::string_view e) { return e.starts_with(".jt-"); }))
    return "names beginning with .jt- are jt's own files";
  if (!plainForm(raw)) return "a name is written without a leading /, an empty part (//) or a . part";
  if (!completeName(raw)) return "the name has no file name before .md";
  return {};
}

std::string notePathToName(std::string_view raw) {
  // Tab completion from elsewhere gives ~/jt/ideas.md, an absolute path.
  if (notesDir.empty() || notesDir.front() != '/') return std::string(raw);
  const std::string prefix = cleanPath(notesDir) + "/";
  if (raw.size() > prefix.size() && raw.starts_with(prefix)) return std::string(raw.substr(prefix.size()));
  return std::string(raw);
}

std::string sanitize(std::string_view raw) {
  const std::string given = notePathToName(raw);
  std::optional<std::string> name = completeName(given);
  if (!name) {
    std::string why = nameProblem(given);
    writeErr("Invalid name\njt: " + escapeForTerminal(raw) + ": " + (why.empty() ? "not a note name" : why) + "\n");
    ::exit(1);
  }
  return *name;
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
