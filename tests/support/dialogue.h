#pragma once
// What the first-run dialogue's tests share: a network that refuses every
// HTTPS connection, its check's line made comparable, and the menu and hints
// as the list of engines makes them (a new engine changes no test).

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jt::test {

/// https_proxy at a closed port of 127.0.0.1: the dialogue's check of an
/// account on the public services (or any https address) finds no network,
/// as on a train, and no test reaches the Internet.
std::vector<std::pair<std::string, std::optional<std::string>>> offlineEnv();
/// The same, for a Terminal.
std::vector<std::pair<std::string, std::string>> offlineTerminalEnv();

/// The line the dialogue prints when the check could not reach the remote,
/// as normalChecks leaves it.
extern const std::string kUncheckedLine;

/// `out` with the detail of every "The account could not be checked: …"
/// line (a port and a time in milliseconds) replaced by "(offline)".
std::string normalChecks(std::string out);

/// The menu up to the answer, one line per engine: with the engines built
/// in "Select your provider:\n1) GitHub\n2) WebDAV (Koofr by default)\nChoice [1-2]: ".
std::string providerMenu();
/// Its question alone, "Choice [1-2]: ", which a wrong answer brings back.
std::string choiceLabel();
/// What a wrong answer prints before the question again: "Please answer 1 or 2.\n".
std::string answerAgain();
/// Why the dialogue gave up after wrong answers: "no provider chosen (1 is
/// GitHub, 2 is WebDAV)".
std::string noProviderChosen();
/// The incomplete jt.conf's hint when no one account is meant: what each
/// engine's account lacks, by the engine's name in `lacking` (an engine the
/// file does not mention lacks its required keys), "GIT_OWNER and GIT_REPO
/// (GitHub) or jt_URL and jt_PASS (WebDAV)".
std::string everyAccountLacks(const std::map<std::string, std::string, std::less<>>& lacking);

/// The dialogue's tests run a command that needs an account and, once it
/// has one, asks nothing of the remote: the delete question of a note that
/// is here, which the end of the input (or a "n") declines.
std::string ghostHome(const std::string& home);
/// What that command prints, declined. (Inline: other files' constants are
/// made from it at start-up.)
inline const std::string kDeclined = "Delete 'ghost.md'? [y/N] \n";

}  // namespace jt::test
