#include "config/setup.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "remote/engine.h"
#include "support/io.h"
#include "support/report.h"
#include "support/terminal.h"
#include "support/text.h"

namespace jt {

std::string engine;

namespace {

// Wrong answers to one question before the dialogue gives up.
constexpr int kTries = 3;

/// The engine whose account the dialogue was answered for, if it ran.
const Engine* gAnswered = nullptr;

/// Why the dialogue ended without settings: what it prints, and always that
/// nothing was saved.
bool giveUp(const std::string& why) {
  failNow(why + "; nothing was saved");
  return false;
}

bool endOfInput() { return giveUp("the set-up ended at the end of the input"); }

/// Asks for a value jt.conf must be able to give back exactly as typed;
/// one it cannot carry is refused and asked again.
std::optional<std::string> askValue(std::string_view label, bool secret, bool& ended) {
  for (int tries = 1;; ++tries) {
    std::optional<std::string> answer = prompt(label, secret);
    if (!answer) {
      ended = true;
      return std::nullopt;
    }
    std::string why = unsavable(*answer);
    if (why.empty()) return answer;
    if (tries == kTries) {
      giveUp("jt.conf cannot hold that answer (" + why + ")");
      return std::nullopt;
    }
    writeOut("jt.conf cannot hold that answer (" + why + "); please type it again.\n");
  }
}

/// "A", "A and B", "A, B and C".
std::string joinKeys(const std::vector<std::string_view>& keys) {
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += i + 1 == keys.size() ? " and " : ", ";
    out += keys[i];
  }
  return out;
}

/// The required keys of an engine's account that have no value.
std::vector<std::string_view> missingKeys(const Engine& e) {
  std::vector<std::string_view> keys;
  for (const SettingKey& k : e.keys)
    if (k.required && setting(config, k).empty()) keys.push_back(k.key);
  return keys;
}

/// The engines whose account the file began.
std::vector<const Engine*> begunAccounts() {
  std::vector<const Engine*> out;
  for (const Engine* e : engines())
    if (!setting(config, *e->begun).empty()) out.push_back(e);
  return out;
}

}  // namespace

std::optional<std::string> prompt(std::string_view label, bool secret) {
  std::optional<HiddenInput> hidden;
  // Echo goes off before the label shows, so nothing typed after it can leak.
  if (secret) hidden.emplace();
  writeOut(std::string(label) + ": ");
  std::optional<std::string> line = readLineStdin();
  if (hidden && hidden->active()) {
    hidden.reset();
    // The Enter that ended the answer was not echoed either; at the end of
    // the input this also puts what follows on a line of its own.
    writeOut("\n");
  } else if (!line) {
    writeOut("\n");
  }
  if (!line) return std::nullopt;
  return trimSpace(*line);
}

bool firstRun() {
  std::span<const Engine* const> all = engines();
  const std::string last = std::to_string(all.size());
  std::string menu = "Select your provider:\n", names, answers;
  for (size_t i = 0; i < all.size(); ++i) {
    std::string n = std::to_string(i + 1);
    menu += n + ") " + std::string(all[i]->choice) + "\n";
    names += (i == 0 ? "" : ", ") + n + " is " + std::string(all[i]->choice);
    answers += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + n;
  }
  writeOut("No config found at " + configPath + " - let's set one up.\n");
  writeOut(menu);
  const Engine* chosen = nullptr;
  for (int tries = 1; !chosen; ++tries) {
    std::optional<std::string> answer = prompt("Choice [1-" + last + "]");
    if (!answer) return endOfInput();
    for (size_t i = 0; i < all.size(); ++i)
      if (*answer == std::to_string(i + 1)) chosen = all[i];
    if (chosen) break;
    if (tries == kTries) return giveUp("no provider chosen (" + names + ")");
    writeOut("Please answer " + answers + ".\n");
  }

  // What the file already gives stays: a jt_URL of the user's own server or
  // a GitHub Enterprise GIT_API must not be traded for the public service,
  // which would then be sent the credentials.
  gAnswered = chosen;
  if (chosen->prepare) chosen->prepare(config);
  for (const Question& q : chosen->questions) {
    std::string& field = setting(config, *q.key);
    if (!field.empty()) continue;
    bool ended = false;
    std::optional<std::string> answer = askValue(q.label, q.secret, ended);
    if (!answer) return ended ? endOfInput() : false;
    field = answer->empty() ? std::string(q.otherwise) : *answer;
  }

  // An account without its required answers is not offered for saving: a
  // saved one would stop every later run, and the run ends below anyway.
  if (!missingKeys(*chosen).empty()) return true;
  std::optional<std::string> save = prompt("Save this config for future runs? [Y/n]");
  if (!save) return endOfInput();
  if (asciiLower(*save) != "n") saveConfig();
  return true;
}

bool accountBegun() { return !begunAccounts().empty(); }

bool chooseEngine() {
  for (const Engine* e : engines()) {
    if (!missingKeys(*e).empty()) continue;
    engine = std::string(e->name);
    e->complete(config);
    return true;
  }
  return false;
}

std::string incompleteHint() {
  const Engine* account = gAnswered;
  if (std::vector<const Engine*> begun = begunAccounts(); !account && begun.size() == 1) account = begun.front();
  std::string what, them;
  if (!account) {
    // Several accounts begun, or none: any one would do.
    for (const Engine* e : engines())
      what += (what.empty() ? "" : " or ") + joinKeys(missingKeys(*e)) + " (" + std::string(e->account) + ")";
    them = "one account's keys";
  } else {
    std::vector<std::string_view> keys = missingKeys(*account);
    what = joinKeys(keys);
    them = keys.size() == 1 ? "it" : "them";
  }
  if (gAnswered)
    return "no answer for " + what + ", so nothing was saved; run jt again, or write " + them + " in " + configPath;
  return configPath + " lacks " + what + "; add " + them + " there, or remove the file to be asked again";
}

void detectEngine() {
  if (chooseEngine()) return;
  writeErr("Error: jt.conf is incomplete.\n");
  failNow(incompleteHint());
  ::exit(1);
}

}  // namespace jt
