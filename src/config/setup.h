#pragma once
// First-run dialogue and the choice of the remote engine.

#include <optional>
#include <string>
#include <string_view>

namespace jt {

class Report;

/// "GITHUB" or "KOOFR", set once by detectEngine.
extern std::string engine;

/// Shows "label: " and returns the next line of standard input, trimmed;
/// nothing at the end of the input. With `secret`, echo is turned off while
/// a terminal is read.
std::optional<std::string> prompt(std::string_view label, bool secret = false);

/// Asks for one account on standard input, filling only the settings the
/// file left empty (a secret that a command or the environment gives is
/// taken from there), checks it with the engine's one request once its
/// required answers are there, and offers to save it; a refused one is
/// asked again or saved on request. False when the dialogue ended without
/// settings (the end of the input, no provider chosen, an answer jt.conf
/// cannot hold, a failed secret command, no working account): one line on
/// standard error said so and nothing was saved.
bool firstRun();

/// True when the file began some account (its token, its user), or an
/// account is complete with a secret from elsewhere: no first run.
bool accountBegun();

/// Sets `engine` and the derived settings. Returns false when neither account
/// is complete (nothing printed); detectEngine then reports it.
bool chooseEngine();

/// What follows "Error: jt.conf is incomplete." (as a "jt:" line): which
/// keys are missing and where to put them.
std::string incompleteHint();

/// chooseEngine, or "Error: jt.conf is incomplete." and the hint; then the
/// chosen account's secrets from their command or the environment, or the
/// failed command's line. False, said through `report`, when either failed.
bool detectEngine(Report& report);

}  // namespace jt
