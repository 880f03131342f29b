/*
 * Builds the note listing as one string and writes it out in a single call. Local files come
 * first, each compared by digest with its record in the saved sync state; recorded names with no
 * file here are then added as remote entries. The combined entries are sorted, turned into lines
 * and followed by the sync status. Without an account the state stays empty, so there are no
 * remote entries and no sync marks.
 */
#include "commands/list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/setup.h"
#include "store/names.h"
#include "commands/search.h"
#include "store/state.h"
#include "store/store.h"
#include "remote/remote.h"
#include "support/escape.h"
#include "support/files.h"
#include "support/io.h"
#include "support/text.h"

namespace jt {
namespace {

struct Entry {
  std::string name;
  bool local = false;
  time_t modified = 0;
  uint64_t size = 0;
  std::string mark;  ///< what is not in sync, or empty
};

/// "512 B", "1.2 KB", "3.4 MB": as wide as a glance needs.
std::string sizeText(uint64_t size) {
  char buf[32];
  if (size < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(size));
  } else if (size < 1024 * 1024) {
    // The unit is chosen before rounding: 1536 bytes give "1.5 KB", and 1048575 still give "1024.0
    // KB".
    std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(size) / 1024);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(size) / (1024 * 1024));
  }
  return buf;
}

// Looks only at the part after the last slash, so a folder with ".conflict-" in its name does not
// mark the notes inside it.
bool isConflictCopy(std::string_view name) {
  size_t slash = name.rfind('/');
  return name.substr(slash == std::string_view::npos ? 0 : slash + 1).find(".conflict-") != std::string_view::npos;
}

Entry localEntry(const std::string& name, const SyncState& state, bool account) {
  Entry e{name, true, 0, 0, {}};
  struct stat st {};
  // When this fails, time and size stay 0 and the note is still listed. A symbolic link is
  // described itself, not its target.
  if (::lstat(localPath(name).c_str(), &st) == 0) {
    e.modified = st.st_mtime;
    e.size = static_cast<uint64_t>(st.st_size);
  }
  const NoteRecord* base = findRecord(state, name);
  LocalNote local = readLocal(name);
  if (!account) {
    // Nothing to compare with.
  } else if (local.digest.empty()) {
    // Tested before the record, since an empty digest would otherwise pass for a new or changed
    // note.
    e.mark = "cannot be read";
  } else if (!base) {
    e.mark = "new here, not uploaded";
  } else if (base->digest != local.digest) {
    e.mark = "changed here, not uploaded";
  }
  if (isConflictCopy(name)) e.mark = e.mark.empty() ? "conflict copy" : "conflict copy, " + e.mark;
  return e;
}

std::string line(const Entry& e) {
  std::string when = e.local ? localTime("%Y-%m-%d %H:%M", e.modified) : std::string(16, ' ');
  std::string size = e.local ? sizeText(e.size) : "";
  // Right-aligns the size in 9 columns: "512 B" gets 4 blanks. The comparison keeps the unsigned
  // subtraction from wrapping on longer sizes.
  std::string out = when + "  " + std::string(size.size() < 9 ? 9 - size.size() : 0, ' ') + size + "  " + shown(e.name);
  if (!e.mark.empty()) out += "  (" + e.mark + ")";
  return out + "\n";
}

}  // namespace

int listNotesCommand(std::string_view text, bool account) {
  SyncState state = account ? loadState(remoteIdentity()) : SyncState{};
  std::vector<Entry> entries;
  std::vector<size_t> at;
  auto wanted = [&](const std::string& name) { return text.empty() || findAll(name, text, &at); };
  for (const std::string& name : listLocalNotes())
    if (wanted(name)) entries.push_back(localEntry(name, state, account));
  // Synced before and not here now: the next sync brings it back.
  for (const auto& [key, record] : state.notes)
    if (acceptableListedName(key) && wanted(key) && !pathExists(localPath(key)))
      entries.push_back({key, false, 0, 0, "only on the remote"});
  // Local notes precede remote ones whatever their times. Remote entries all have time 0, so they
  // fall through to name order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.local != b.local) return a.local;
    return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
  });
  std::string out;
  for (const Entry& e : entries) out += line(e);
  if (entries.empty()) out += text.empty() ? "No notes yet.\n" : "No note name holds " + escapeForTerminal(text) + ".\n";
  if (!account) {
    out += "No account set up yet; jt NOTE asks for one.\n";
  } else {
    out += state.synced ? "Last sync: " + localTime("%Y-%m-%d %H:%M", state.synced) + " [" + engine + "]\n"
                        : "No sync yet on this machine [" + engine + "]; jt -s syncs every note.\n";
  }
  writeOut(out);
  return entries.empty() && !text.empty() ? 1 : 0;
}

}  // namespace jt
