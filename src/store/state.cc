#include "store/state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "config/config.h"
#include "store/bases.h"
#include "store/names.h"
#include "store/store.h"
#include "remote/remote.h"
#include "support/escape.h"
#include "support/files.h"
#include "support/secrets.h"
#include "support/text.h"

namespace jt {
namespace {

constexpr std::string_view kHeader = "jt sync state 1";

// Far above any real state (a line per note), far below what would be
// trouble to hold.
constexpr size_t kMaxStateBytes = 256u << 20;

std::string escapeField(std::string_view field) {
  if (field.empty()) return "-";
  std::string out = percentEncodeIf(field, [](unsigned char c) { return c <= 0x20 || c == '%' || c == 0x7F; });
  if (out == "-") return "%2D";
  return out;
}

std::optional<std::string> unescapeField(std::string_view field) {
  if (field == "-") return std::string();
  if (field.empty()) return std::nullopt;
  return percentDecode(field);
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t end = line.find(' ', start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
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

std::string noteKey(std::string_view name) {
  std::string key = cleanPath(name);
  size_t start = key.find_first_not_of('/');
  return start == std::string::npos ? std::string() : key.substr(start);
}

const NoteRecord* findRecord(const SyncState& state, std::string_view name) {
  auto it = state.notes.find(noteKey(name));
  return it == state.notes.end() ? nullptr : &it->second;
}

void setRecord(SyncState& state, std::string_view name, NoteRecord record) {
  std::string key = noteKey(name);
  state.touched.insert(key);
  state.notes[key] = std::move(record);
}

void dropRecord(SyncState& state, std::string_view name) { state.notes.erase(noteKey(name)); }

std::string statePath() { return joinPath(notesDir, ".jt-state"); }
std::string unsentPath() { return joinPath(notesDir, ".jt-unsent"); }

SyncState parseState(std::string_view text, const std::string& given) {
  SyncState state;
  // Identities are compared, and written, without a URL's user part.
  const std::string remote = withoutUserInfo(given);
  state.remote = remote;
  if (takeLine(text) != kHeader) return state;
  bool ours = false;
  bool seenOurs = false;
  while (!text.empty()) {
    const std::string_view line = takeLine(text);
    std::vector<std::string_view> fields = splitFields(line);
    if (fields[0] == "remote" && fields.size() == 2) {
      std::optional<std::string> id = unescapeField(fields[1]);
      // An older jt kept the password of a URL's user-info in the identity:
      // without it, the line names the same remote, and keeps no secret.
      if (id) *id = withoutUserInfo(*id);
      // A remote named twice: only its first section counts.
      ours = id && *id == remote && !seenOurs;
      seenOurs = seenOurs || ours;
      if (!ours) state.others += (id ? "remote " + escapeField(*id) : std::string(line)) + "\n";
      continue;
    }
    if (!ours) {
      if (!state.others.empty()) state.others += std::string(line) + "\n";
      continue;
    }
    if (fields[0] == "memo" && fields.size() == 2) {
      if (auto memo = unescapeField(fields[1])) state.memo = *memo;
    } else if (fields[0] == "synced" && fields.size() == 2) {
      // An older jt drops this line, a newer one may write more: a bad
      // value only means "no sync known".
      std::string digits(fields[1]);
      if (!digits.empty() && digits.size() < 19 && std::all_of(digits.begin(), digits.end(), ::isdigit))
        state.synced = static_cast<time_t>(std::stoll(digits));
    } else if (fields[0] == "note" && fields.size() == 4) {
      auto name = unescapeField(fields[1]);
      auto version = unescapeField(fields[2]);
      auto digest = unescapeField(fields[3]);
      if (name && version && digest && isNoteName(*name) && noteKey(*name) == *name && !digest->empty())
        state.notes[*name] = {*version, *digest};
    }
  }
  return state;
}

std::map<std::string, std::set<std::string>> otherRemotesNotes(const SyncState& state) {
  std::map<std::string, std::set<std::string>> out;
  std::set<std::string>* notes = nullptr;
  std::string_view text = state.others;
  while (!text.empty()) {
    std::vector<std::string_view> fields = splitFields(takeLine(text));
    if (fields[0] == "remote" && fields.size() == 2) {
      std::optional<std::string> id = unescapeField(fields[1]);
      notes = id ? &out[*id] : nullptr;
    } else if (notes && fields[0] == "note" && fields.size() == 4) {
      if (std::optional<std::string> name = unescapeField(fields[1])) notes->insert(*name);
    }
  }
  return out;
}

std::string formatState(const SyncState& state) {
  std::string text = std::string(kHeader) + "\n";
  text += "remote " + escapeField(state.remote) + "\n";
  if (!state.memo.empty()) text += "memo " + escapeField(state.memo) + "\n";
  if (state.synced > 0) text += "synced " + std::to_string(static_cast<long long>(state.synced)) + "\n";
  for (const auto& [name, record] : state.notes)
    text += "note " + escapeField(name) + " " + escapeField(record.version) + " " + escapeField(record.digest) + "\n";
  text += state.others;
  return text;
}

std::set<std::string> parseUnsent(std::string_view text) {
  std::set<std::string> keys;
  while (!text.empty()) {
    std::optional<std::string> key = unescapeKey(takeLine(text));
    // A key is what noteKey makes; anything else was not written by jt.
    if (key && !key->empty() && noteKey(*key) == *key) keys.insert(*key);
  }
  return keys;
}

/// The state is jt's own file: written through a link, it would land outside
/// the notes directory.
bool stateIsLink() {
  struct stat st;
  return ::lstat(statePath().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

SyncState loadState(const std::string& remote) {
  if (stateIsLink())
    throw StoreRefusal("the sync state " + statePath() + " is a symbolic link, and jt keeps its own files inside " +
                       notesDir + " only; nothing was changed");
  std::string error;
  std::optional<std::string> text = readFile(statePath(), &error, kMaxStateBytes);
  // Written over, a state this run could not read would lose its records.
  if (!text && pathExists(statePath()))
    throw StoreRefusal("cannot read the sync state " + statePath() + " (" + error + "); nothing was changed");
  if (text && !text->empty()) {
    std::string_view header = std::string_view(*text).substr(0, text->find('\n'));
    if (header != kHeader) {
      std::string shown = escapeForTerminal(header.substr(0, 40));
      throw StoreRefusal("the sync state " + statePath() +
                         (header.starts_with("jt sync state ") ? " was written by a newer jt (\"" + shown + "\")"
                                                                : " does not begin with \"" + std::string(kHeader) + "\"") +
                         "; this jt leaves it alone and changed nothing");
    }
  }
  SyncState state = parseState(text.value_or(""), remote);
  if (std::optional<std::string> unsent = readFile(unsentPath(), nullptr, kMaxStateBytes)) {
    for (const std::string& key : parseUnsent(*unsent)) state.notes.erase(key);
    state.folded = true;
  }
  return state;
}

namespace {

/// The digests every record of the state file names, the other remotes'
/// included: a base is kept as long as one of them may merge against it.
std::set<std::string> recordedDigests(const SyncState& state) {
  std::set<std::string> out;
  for (const auto& [name, record] : state.notes) out.insert(record.digest);
  std::string_view rest = state.others;
  while (!rest.empty()) {
    std::vector<std::string_view> fields = splitFields(takeLine(rest));
    if (fields[0] == "note" && fields.size() == 4)
      if (std::optional<std::string> digest = unescapeField(fields[3])) out.insert(*digest);
  }
  return out;
}

/// A base is what both sides held when the record was set: the local bytes
/// now, unless they changed since (then there is none to keep). Failing to
/// keep one costs a later merge, never a text, so it is not reported.
void keepBasesOf(const SyncState& state) {
  std::vector<std::pair<std::string, std::string>> set;
  for (const std::string& key : state.touched)
    if (auto it = state.notes.find(key); it != state.notes.end()) set.emplace_back(key, it->second.digest);
  (void)keepBases(set, nullptr);
  pruneBases(recordedDigests(state));
}

}  // namespace

bool saveState(const SyncState& state, std::string* error) {
  if (stateIsLink()) {
    if (error) *error = statePath() + " is a symbolic link";
    return false;
  }
  // Before the records that name them: a crash in between leaves a spare
  // base, which the next save removes, rather than a record without one.
  keepBasesOf(state);
  if (!replaceFile(statePath(), formatState(state), 0600, error)) return false;
  // It says which notes hold unsent work: for the owner's eyes only.
  ::chmod(statePath().c_str(), 0600);
  // A list that cannot be removed is harmless: the next run folds the same
  // notes in again.
  if (state.folded) ::unlink(unsentPath().c_str());
  return true;
}

}  // namespace jt
