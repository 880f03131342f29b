#pragma once
// First-run dialogue and the choice of the remote engine.

#include <string>
#include <string_view>

namespace jt {

/// "GITHUB" or "KOOFR", set once by detectEngine.
extern std::string engine;

inline constexpr std::string_view kGitHubApiBase = "https://api.github.com";
inline constexpr std::string_view kKoofrRootUrl = "https://app.koofr.net/dav/Koofr";

/// Shows "label: " and returns the next line of standard input, trimmed.
/// With `secret`, echo is turned off while a terminal is read.
std::string prompt(std::string_view label, bool secret = false);

/// Asks for one account on standard input and offers to save it.
void firstRun();

/// Sets `engine` and the derived settings. Returns false when neither account
/// is complete (nothing printed); detectEngine then reports and exits.
bool chooseEngine();

/// chooseEngine, or "Error: jt.conf is incomplete." and exit status 1.
void detectEngine();

}  // namespace jt
