/*
 * Keeps a set of note keys as lines of text and rereads the file on every query or change, so no
 * copy is cached between calls. Names go through unsentKey before they are looked up or stored,
 * and a change loads the set, edits it, then rewrites or unlinks the whole file.
 */
#include "notes/unsent.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <optional>

#include "config/config.h"
#include "notes/names.h"
#include "support/files.h"

namespace jt {
namespace {

// Keeps each key on one line: "a", newline, "b" is stored as the four characters a\nb, so a raw
// newline can only end a record.
std::string escapeKey(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescapeKey(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\r') return std::nullopt;  // never written bare
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string unsentPath() { return joinPath(notesDir, ".jt-unsent"); }

std::string unsentKey(std::string_view name) {
  std::string key = cleanPath(name);
  size_t start = key.find_first_not_of('/');
  return start == std::string::npos ? std::string() : key.substr(start);
}

std::set<std::string> parseUnsent(std::string_view text) {
  std::set<std::string> keys;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still parsed, and the emptied view then ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::optional<std::string> key = unescapeKey(line);
    // A key is what unsentKey makes; anything else was not written by us.
    if (key && !key->empty() && unsentKey(*key) == *key) keys.insert(*key);
  }
  return keys;
}

std::string formatUnsent(const std::set<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) text += escapeKey(key) + "\n";
  return text;
}

std::set<std::string> loadUnsent() {
  std::optional<std::string> text = readFile(unsentPath());
  return text ? parseUnsent(*text) : std::set<std::string>();
}

bool isUnsent(std::string_view name) { return loadUnsent().count(unsentKey(name)) != 0; }

bool markUnsent(std::string_view name, bool unsent, std::string* error) {
  std::set<std::string> keys = loadUnsent();
  std::string key = unsentKey(name);
  // Both branches tell whether the set changed, so marking a listed note again succeeds without
  // touching the disk.
  bool changed = unsent ? keys.insert(key).second : keys.erase(key) != 0;
  if (!changed) return true;
  if (keys.empty()) {
    if (::unlink(unsentPath().c_str()) == 0 || errno == ENOENT) return true;
    // Could not remove it: an empty file records nothing just as well.
  }
  return replaceFile(unsentPath(), formatUnsent(keys), 0600, error);
}

}  // namespace jt
