/*
 * Paces the writes to GitHub across runs and words the advice that follows a refusal. The pace
 * travels as text at the end of the caller's memo: it is cut off, parsed, changed and appended
 * again, so one memo holds a single current pace. A write asks for its turn first, which may sleep
 * or refuse, and its answer is noted afterwards, which sets the limits the next turn obeys. The
 * advice functions keep no state and return text to append to a failure message.
 */
#include "remote/github_limits.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include "config/config.h"
#include "config/credentials.h"
#include "remote/github.h"
#include "support/escape.h"
#include "support/secrets.h"
#include "support/text.h"

namespace jt {
namespace {

struct Pace {
  long long until = 0;
  long long writes = 0;
  long long lastMs = 0;
};
constexpr std::string_view kPace = " pace=";

/// A row of writes ends after a minute without one.
constexpr long long kRowEndsMs = 60'000;
/// GitHub asks integrations to send content-creating requests one at a
/// time, and many of them at least a second apart: the first few of a row
/// go at once, the rest at that pace.
constexpr long long kWritesAtOnce = 10;
constexpr long long kWriteGapMs = 1000;

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Expects text from takePace: empty, or starting with kPace, whose length is skipped unchecked.
// Unless all three numbers parse, the result is all zeros, never a half-read pace.
Pace readPace(const std::string& text) {
  Pace pace;
  if (text.empty() || sscanf(text.c_str() + kPace.size(), "%lld,%lld,%lld", &pace.until, &pace.writes,
                             &pace.lastMs) != 3)
    return {};
  return pace;
}

// A pace that no longer binds becomes an empty string, so the memo sheds it. If only the wait
// still holds, the count is written as 0 and the next write starts a new row.
std::string writePace(const Pace& pace) {
  const bool waiting = pace.until > static_cast<long long>(time(nullptr));
  const bool inRow = pace.writes > 0 && nowMs() - pace.lastMs < kRowEndsMs;
  if (!waiting && !inRow) return {};
  return std::string(kPace) + std::to_string(pace.until) + "," + std::to_string(inRow ? pace.writes : 0) + "," +
         std::to_string(pace.lastMs);
}

/// "owner/repo" of the contents URL, else of the settings.
std::string ownerRepo() {
  std::string repo = ghRepoUrl(config.api);
  if (size_t at = repo.rfind("/repos/"); !repo.empty() && at != std::string::npos) return repo.substr(at + 7);
  return config.owner + "/" + config.repo;
}

}  // namespace

std::string takePace(std::string& memo) {
  size_t at = memo.rfind(kPace);
  if (at == std::string::npos) return {};
  std::string pace = memo.substr(at);
  memo.resize(at);
  return pace;
}

void putPace(std::string& memo, const std::string& pace) { memo += writePace(readPace(pace)); }

std::optional<std::string> awaitWriteTurn(std::string& memo) {
  std::string text = takePace(memo);
  Pace pace = readPace(text);
  // Put back before any return, so a refused write leaves the wait in the memo too.
  memo += writePace(pace);
  long long now = time(nullptr);
  if (pace.until > now + kLongestRateWait)
    return "GitHub asks for no further writes until " + localTime("%H:%M:%S", static_cast<time_t>(pace.until)) +
           " (local time), for its rate limit";
  long long waitMs = pace.until > now ? (pace.until - now) * 1000 : 0;
  // With 10 writes counted and the last 300 ms ago, this waits 700 ms; once the second has passed
  // the difference is negative and the max drops it.
  if (pace.writes >= kWritesAtOnce && nowMs() - pace.lastMs < kRowEndsMs)
    waitMs = std::max(waitMs, pace.lastMs + kWriteGapMs - nowMs());
  if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  return std::nullopt;
}

bool noteWrite(std::string& memo, const HttpResponse& r) {
  Pace pace = readPace(takePace(memo));
  long long last = pace.lastMs;
  pace.lastMs = nowMs();
  // Ten writes and another 59 s later make 11; 61 s later the count restarts at 1.
  pace.writes = pace.writes > 0 && pace.lastMs - last < kRowEndsMs ? pace.writes + 1 : 1;
  pace.until = std::max(pace.until, quietUntil(r));
  memo += writePace(pace);
  // An answer that merely used up the quota raises `until` but returns false, since that write
  // itself was not held back.
  return r.retryAt > 0;
}

bool isBranchRace(const std::string& message) {
  return message.find(" is at ") != std::string::npos && message.find(" but expected ") != std::string::npos;
}

void waitAfterRace(int retry) { std::this_thread::sleep_for(std::chrono::milliseconds(200L << retry)); }

std::string refusalAdvice(const HttpResponse& r, const std::string& message, bool tooLarge) {
  // A refused token names the setting to check, and where it is.
  if (r.status == 401) return "; check " + settingsToCheck(config, {"GIT_TOKEN"});
  // Must precede the 403 check below, because an oversized note can also come back as 422.
  if ((r.status == 403 || r.status == 422) && tooLarge) return "; the note is over GitHub's 100 MB limit for this API";
  if (r.status != 403) return {};
  std::string sso = r.header("X-GitHub-SSO").value_or("");
  if (size_t url = sso.find("url="); startsWithIgnoringAsciiCase(sso, "required") && url != std::string::npos)
    return "; the organisation's single sign-on must authorise the token first, at " +
           escapeForTerminal(maskSecrets(sso.substr(url + 4), {config.token}));
  if (message.starts_with("Resource not accessible by personal access token"))
    return "; the token needs the permission Contents: read and write on GIT_OWNER/GIT_REPO (" +
           escapeForTerminal(ownerRepo()) + ")";
  return {};
}

std::string repositoryAdvice() {
  return "; check GIT_OWNER and GIT_REPO (" + escapeForTerminal(ownerRepo()) + ") in " + configPath +
         ", and that the token may read private repositories";
}

}  // namespace jt
