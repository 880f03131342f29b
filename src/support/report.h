#pragma once
// What the user is told when something fails: every "jt: " line on standard
// error goes through here, and so does the exit status it implies. Commands
// say what happened; the sentences several of them share live here once.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jt {

/// The failures and warnings of one command.
class Report {
 public:
  /// `secrets` (the account's: remoteSecrets()) are masked in every line,
  /// whatever a server, a library or a setting put there. With `held`,
  /// lines wait for flush(): an editor has the terminal meanwhile.
  explicit Report(std::vector<std::string> secrets, bool held = false)
      : secrets_(std::move(secrets)), held_(held) {}
  ~Report() { flush(); }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  /// "jt: <text>"; the command ends with status 1.
  void error(std::string_view text);
  /// "jt: warning: <text>"; the status stays.
  void warning(std::string_view text);
  /// "<text>" alone, for the few failures whose first line has no "jt: "
  /// ("Invalid name"); the command ends with status 1.
  void plain(std::string_view text);
  /// Writes the lines held so far.
  void flush();

  bool failed() const { return status_ != 0; }
  /// The exit status: 1 once an error was reported, else 0.
  int status() const { return status_; }

 private:
  void add(std::string_view prefix, std::string_view text);

  std::vector<std::string> secrets_;
  bool held_;
  std::string lines_;
  int status_ = 0;
};

/// A warning outside any command (one line, written at once), `secrets` masked.
void warnNow(std::string_view text, std::span<const std::string> secrets = {});
/// An error outside any command (one line, written at once), `secrets` masked.
void failNow(std::string_view text, std::span<const std::string> secrets = {});

/// The sentences shared by several commands. Names are passed as they are
/// to be shown (escaped for the terminal).

/// A note whose local path is, or goes through, a symbolic link: `what`
/// ("not edited") is not done, since jt writes nothing out of the notes
/// directory.
std::string refusedThroughLink(std::string_view what, std::string_view name);

/// The sync state could not be written.
std::string stateNotSaved(std::string_view why);
/// The note cannot be uploaded because the remote holds a folder of its name.
std::string blockedByFolder(std::string_view name);
/// Both sides changed; the local version is on the remote and here as `copy`.
/// With `neverSynced` the two sides hold two texts that were never one here,
/// which is no change of either.
std::string conflictKept(std::string_view name, std::string_view copy, bool neverSynced = false);
/// Both sides changed and keeping both failed; `after` says what is left.
std::string conflictNotKept(std::string_view name, std::string_view why, std::string_view after);

}  // namespace jt
