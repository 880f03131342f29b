#pragma once
// What the program needs of one kind of remote. Each engine fills one Engine
// in its own files and adds one line to the list in engines.cc; the settings
// reader, the first-run dialogue, the help, the local store and the remote
// operations all ask the entry of the engine chosen at start-up.
//
// Every operation gets the memo: what the engine learnt about the remote that
// is worth keeping between runs (GitHub's default branch, what a WebDAV
// server supports). The sync state keeps it; an engine reads and updates it.

#include <sys/types.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/credentials.h"
#include "remote/remote.h"

namespace jt {

/// What one request said of an account before it is saved.
struct [[nodiscard]] AccountCheck {
  enum Result {
    Works,        ///< the notes' place is there and the credentials may use it
    NoFolder,     ///< the credentials work but the notes folder is not there yet; the first upload makes it
    Refused,      ///< the credentials are wrong (or may not read the notes)
    NotFound,     ///< the repository is not there
    Unreachable,  ///< no answer at all (offline, no name resolution, refused connection)
    Failed,       ///< some other answer
  } result = Failed;
  std::string detail;  ///< what the remote said, fit for the terminal
};

/// One first-run question, asked only when the file left its key empty.
struct Question {
  std::string_view label;
  const SettingKey* key;  ///< one of the engine's `keys`
  bool secret;
  std::string_view otherwise;  ///< the value of an empty answer
};

struct Engine {
  std::string_view name;     ///< the value of `engine` ("GITHUB"), shown by help and sync
  std::string_view choice;   ///< its entry in the first-run menu ("GitHub")
  std::string_view account;  ///< how a hint names its account ("GitHub")
  std::span<const SettingKey> keys;
  /// The key whose value means the user began this account, so there is no
  /// first-run dialogue; one of `keys`.
  const SettingKey* begun;
  std::span<const Question> questions;
  /// Secrets that may come from elsewhere than jt.conf.
  std::span<const SecretSource> secretSources;
  /// After each answer of the dialogue: the answers read as the user meant
  /// them (a repository's URL typed for its name); may be null.
  void (*answered)(Config&);
  /// Before the questions: defaults that the file did not set.
  void (*prepare)(Config&);
  /// Once every required key is there: the derived settings.
  void (*complete)(Config&);
  /// The help's "Remote:" line.
  std::string (*describe)(const Config&);
  /// The remote as one line of text: notes recorded against another remote
  /// say nothing about this one.
  std::string (*identity)(const Config&);
  /// The secrets of the account (token, password and their encoded forms),
  /// to hide from messages.
  std::vector<std::string> (*secrets)(const Config&);
  /// The mode of a note this engine brings down new (less the umask).
  mode_t newNoteMode;

  Fetched (*fetch)(std::string& memo, const std::string& name, const ContentSink& sink, const std::string& known);
  /// Many notes at once, as it pays on this remote (see fetchNotes). Null:
  /// `fetch` for each, several at a time.
  void (*fetchMany)(std::string& memo, const std::vector<FetchJob>& jobs,
                    const std::function<void(size_t index, const Fetched&)>& done);
  Stored (*store)(std::string& memo, const std::string& name, const ContentSource& source, const Expect& expect);
  Removed (*remove)(std::string& memo, const std::string& name, const std::string& expectedVersion,
                    const std::string& expectedDigest);
  /// Null when the remote cannot move a note: the caller stores it under the
  /// new name and removes the old one.
  Moved (*move)(std::string& memo, const std::string& oldName, const std::string& newName);
  Listing (*list)(std::string& memo);
  bool (*sameVersion)(const std::string& a, const std::string& b);
  /// Whether the notes themselves are there (repository, notes folder): a
  /// note "not found" where they are not was not deleted. With a `folder`
  /// name: whether that name is a folder among the notes.
  Folder (*checkFolder)(std::string& memo, const std::string& folder);
  /// One request that tells whether the complete account in `config` works,
  /// before the dialogue saves it; null: nothing to check.
  AccountCheck (*checkAccount)();
  /// What the user should hear about the remote itself, once each (the list
  /// is emptied); null when the engine has nothing to say.
  std::vector<std::string> (*warnings)();
  /// Whether the remote still descends from what the memo recorded; null
  /// when it keeps no history (then a listing that shows most notes changed
  /// at once is taken for a rewrite).
  Lineage (*lineage)(std::string& memo);
  /// True when two versions name two states for certain, also where neither
  /// could prove a match (a write's own answer); null: when they are proofs
  /// (each the same as itself) that are not the same.
  bool (*differ)(const std::string& a, const std::string& b);
  /// Streams the bytes whose git blob id is `id`, whichever version of
  /// whichever note held them (a base a merge needs); null when the remote
  /// keeps no old texts.
  Fetched (*fetchBlob)(std::string& memo, const std::string& id, const ContentSink& sink);
};

/// Every engine, in the order of the first-run menu and of the choice at
/// start-up (the first whose account is complete wins).
std::span<const Engine* const> engines();

/// While it lives, engines() is `list` instead of the engines built in: a
/// test's own engine goes through the settings, the first-run dialogue and
/// the choice at start-up as a registered one would.
class ScopedEngines {
 public:
  explicit ScopedEngines(std::span<const Engine* const> list);
  ~ScopedEngines();
  ScopedEngines(const ScopedEngines&) = delete;
  ScopedEngines& operator=(const ScopedEngines&) = delete;

 private:
  std::span<const Engine* const> saved_;
};

/// The engine that `engine` names; the first one before any was chosen.
const Engine& currentEngine();

}  // namespace jt
