/*
 * Gathers messages as lines for standard error, where add is the one way in: it masks secrets,
 * ends the line and, unless the report is held, flushes at once. A held report keeps its lines in
 * order until flush is called. The functions at the end only build wording, which is masked once a
 * report takes it.
 */
#include "support/report.h"

#include "support/io.h"
#include "support/secrets.h"

namespace jt {

// Only `text` is masked; `prefix` goes out as given, so it must never carry a secret.
void Report::add(std::string_view prefix, std::string_view text) {
  lines_ += prefix;
  lines_ += maskSecrets(text, secrets_);
  lines_ += '\n';
  if (!held_) flush();
}

void Report::error(std::string_view text) {
  status_ = 1;
  add("jt: ", text);
}

void Report::warning(std::string_view text) { add("jt: warning: ", text); }

// Sets the failing status as error does, though the line shows no prefix; a warning leaves the
// status alone.
void Report::plain(std::string_view text) {
  status_ = 1;
  add("", text);
}

void Report::flush() {
  // writeErr erases the status line even for empty text, so nothing pending must mean no call.
  if (lines_.empty()) return;
  writeErr(lines_);
  lines_.clear();
}

void warnNow(std::string_view text, std::span<const std::string> secrets) {
  Report({secrets.begin(), secrets.end()}).warning(text);
}
// The status is lost with the temporary report, so the caller has to record the failure itself.
void failNow(std::string_view text, std::span<const std::string> secrets) {
  Report({secrets.begin(), secrets.end()}).error(text);
}

std::string refusedThroughLink(std::string_view what, std::string_view name) {
  return std::string(what) + ": the local path of " + std::string(name) +
         " is, or goes through, a symbolic link, and jt writes no note through one";
}

std::string stateNotSaved(std::string_view why) {
  return "could not save the sync state (" + std::string(why) + "); the next run compares the notes again";
}

std::string blockedByFolder(std::string_view name) {
  // No later run can change that: only the user can.
  return "could not upload " + std::string(name) + ": the remote holds a folder of that name; the note stays "
         "here only: rename it (jt -r) or remove that folder on the remote, and the next jt -s uploads it";
}

// Both wordings begin with a blank because they follow the name directly.
std::string conflictKept(std::string_view name, std::string_view copy, bool neverSynced) {
  std::string n(name);
  return "conflict: " + n +
         (neverSynced ? " holds one text here and another on the remote, and was never synced from here; "
                      : " changed both here and on the remote; ") +
         n + " now holds the remote version and " + std::string(copy) + " holds yours";
}

std::string conflictNotKept(std::string_view name, std::string_view why, std::string_view after) {
  return "conflict: " + std::string(name) + " changed both here and on the remote, and keeping both failed (" +
         std::string(why) + "); " + std::string(after);
}

}  // namespace jt
