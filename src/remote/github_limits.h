#pragma once
// What GitHub's answers ask of the engine and of the user: the pace of the
// writes under its rate limits, and what a refusal asks the user to see to.
//
// The pace is the engine's memo's to keep (each run, and the next one, must
// respect it), at the memo's end as " pace=UNTIL,WRITES,LAST": no write
// before UNTIL (seconds since the epoch), WRITES sent in a row, the last at
// LAST (milliseconds since the epoch).

#include <optional>
#include <string>

#include "remote/http.h"

namespace jt {

/// Takes the pace off the end of `memo` (what is left is the listing's) and
/// returns it, for putPace.
std::string takePace(std::string& memo);
/// Puts a pace taken by takePace back at the end of `memo`, unless it no
/// longer holds anything.
void putPace(std::string& memo, const std::string& pace);

/// Before a write: waits as long as GitHub's limits ask when that is short;
/// else says why the write must wait, and until when (nothing is to be sent).
std::optional<std::string> awaitWriteTurn(std::string& memo);
/// After a write: counts it and keeps what its answer says of the limits.
/// True when the answer is a rate limit that holds every write back.
bool noteWrite(std::string& memo, const HttpResponse& r);

/// A 409 whose `message` says another write to the branch came first
/// ("refs/heads/main is at X but expected Y"): nothing is said of the note
/// itself, and the same write may well go through a moment later.
bool isBranchRace(const std::string& message);
/// Writes are repeated that often after a lost race for the branch,
/// waitAfterRace(0), (1), (2) before each: 200, 400, then 800 ms.
inline constexpr int kRaceRetries = 3;
void waitAfterRace(int retry);

/// What a refusal of GitHub asks of the user, said after its own `message`:
/// the setting, permission or authorisation to see to; `tooLarge` when the
/// answer says the file is over GitHub's size limit. Empty when nothing.
std::string refusalAdvice(const HttpResponse& r, const std::string& message, bool tooLarge);
/// What a 404 of the repository itself asks the user to check.
std::string repositoryAdvice();

}  // namespace jt
