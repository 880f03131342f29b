#include "config/setup.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "config/credentials.h"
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

/// The required keys of an engine's account that have no value, neither in
/// jt.conf nor from a command or the environment.
std::vector<std::string_view> missingKeys(const Engine& e) {
  std::vector<std::string_view> keys;
  for (const SettingKey& k : e.keys)
    if (k.required && setting(config, k).empty() && secretOrigin(config, e.secretSources, k).empty())
      keys.push_back(k.key);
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

namespace {

/// The menu, then the provider chosen; null when none was (said so).
const Engine* chooseProvider() {
  std::span<const Engine* const> all = engines();
  const std::string last = std::to_string(all.size());
  std::string menu = "Select your provider:\n", names, answers;
  for (size_t i = 0; i < all.size(); ++i) {
    std::string n = std::to_string(i + 1);
    menu += n + ") " + std::string(all[i]->choice) + "\n";
    names += (i == 0 ? "" : ", ") + n + " is " + std::string(all[i]->account);
    answers += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + n;
  }
  // A file that is there but names no account is not "no config".
  struct stat st;
  if (::stat(configPath.c_str(), &st) == 0)
    writeOut("No account in " + configPath + " - let's set one up.\n");
  else
    writeOut("No config found at " + configPath + " - let's set one up.\n");
  writeOut(menu);
  for (int tries = 1;; ++tries) {
    std::optional<std::string> answer = prompt("Choice [1-" + last + "]");
    if (!answer) {
      endOfInput();
      return nullptr;
    }
    for (size_t i = 0; i < all.size(); ++i)
      if (*answer == std::to_string(i + 1)) return all[i];
    if (tries == kTries) {
      giveUp("no provider chosen (" + names + ")");
      return nullptr;
    }
    writeOut("Please answer " + answers + ".\n");
  }
}

enum class Asked { Some, None, Stopped };

/// One question: the value of an empty answer, a secret asked again when
/// left empty. False when the dialogue stops (said so).
bool askOne(const Question& q, std::string& field) {
  for (int tries = 1;; ++tries) {
    bool ended = false;
    std::optional<std::string> answer = askValue(q.label, q.secret, ended);
    if (!answer) return ended ? endOfInput() : false;
    if (!answer->empty() || !q.secret) {
      field = answer->empty() ? std::string(q.otherwise) : *answer;
      return true;
    }
    if (tries == kTries) return giveUp("no answer for " + std::string(q.key->key));
    writeOut("The answer cannot be empty; please type it again.\n");
  }
}

/// The questions whose keys the file (or the answers so far) left empty; a
/// secret that a command or the environment gives is taken from there.
Asked askQuestions(const Engine& e) {
  Asked asked = Asked::None;
  for (const Question& q : e.questions) {
    std::string& field = setting(config, *q.key);
    if (!field.empty()) continue;
    if (std::string origin = q.secret ? secretOrigin(config, e.secretSources, *q.key) : ""; !origin.empty()) {
      std::string error;
      if (!takeSecret(config, e.secretSources, *q.key, &error)) {
        failNow(error);
        return Asked::Stopped;
      }
      writeOut(std::string(q.label) + ": from " + origin + "\n");
      continue;
    }
    if (!askOne(q, field)) return Asked::Stopped;
    asked = Asked::Some;
    if (e.answered) e.answered(config);
  }
  return asked;
}

/// The engine's one request on the answers, with the settings derived from
/// them as a run would; the answers themselves stay as typed.
AccountCheck checkAnswers(const Engine& e) {
  Config answers = config;
  e.complete(config);
  AccountCheck c = e.checkAccount();
  config = std::move(answers);
  return c;
}

enum class Verdict { Offer, Saved, Again, Stopped };

/// Says what the check found; a wrong account is saved only on request.
Verdict judge(const AccountCheck& c) {
  switch (c.result) {
    case AccountCheck::Works:
    case AccountCheck::NoFolder:
      writeOut("Account checked: " + c.detail + ".\n");
      return Verdict::Offer;
    case AccountCheck::Unreachable:
      // Setting up where there is no network must work.
      writeOut("The account could not be checked: " + c.detail + ".\n");
      return Verdict::Offer;
    case AccountCheck::Failed:
      writeOut("The account could not be checked: " + c.detail + ".\n");
      break;
    default:
      writeOut("The account does not work: " + c.detail + ".\n");
      break;
  }
  std::optional<std::string> save = prompt("Save it anyway? [y/N]");
  if (!save) {
    endOfInput();
    return Verdict::Stopped;
  }
  if (!equalsIgnoringAsciiCase(*save, "y") && !equalsIgnoringAsciiCase(*save, "yes")) return Verdict::Again;
  saveConfig();
  return Verdict::Saved;
}

}  // namespace

bool firstRun() {
  const Engine* chosen = chooseProvider();
  if (!chosen) return false;
  // What the file already gives stays: a jt_URL of the user's own server or
  // a GitHub Enterprise GIT_API must not be traded for the public service,
  // which would then be sent the credentials.
  gAnswered = chosen;
  if (chosen->prepare) chosen->prepare(config);
  const Config given = config;
  for (int round = 1;; ++round) {
    Asked asked = askQuestions(*chosen);
    if (asked == Asked::Stopped) return false;
    // An account without its required answers is not offered for saving: a
    // saved one would stop every later run, and the run ends below anyway.
    if (!missingKeys(*chosen).empty()) return true;
    if (chosen->checkAccount) {
      Verdict v = judge(checkAnswers(*chosen));
      if (v == Verdict::Stopped) return false;
      if (v == Verdict::Saved) return true;
      if (v == Verdict::Again) {
        if (asked == Asked::None) return giveUp("jt.conf and the environment give every answer, so there is nothing to ask again");
        if (round == kTries) return giveUp("no working account after " + std::to_string(kTries) + " tries");
        writeOut("Let's try again.\n");
        config = given;
        continue;
      }
    }
    std::optional<std::string> save = prompt("Save this config for future runs? [Y/n]");
    if (!save) return endOfInput();
    if (!equalsIgnoringAsciiCase(*save, "n")) saveConfig();
    return true;
  }
}

bool accountBegun() {
  if (!begunAccounts().empty()) return true;
  // A secret from elsewhere leaves its key out of the file: an account that
  // is complete with it is as good as begun.
  for (const Engine* e : engines())
    if (missingKeys(*e).empty()) return true;
  return false;
}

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

bool detectEngine(Report& report) {
  if (!chooseEngine()) {
    report.plain("Error: jt.conf is incomplete.");
    report.error(incompleteHint());
    return false;
  }
  // Only now, for the account in use and a command that needs it: a
  // command may ask for a passphrase.
  if (std::string error; !takeSecrets(config, currentEngine().secretSources, &error)) {
    report.error(error);
    return false;
  }
  return true;
}

}  // namespace jt
