#include "config/setup.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "support/io.h"
#include "support/terminal.h"
#include "support/text.h"

namespace jt {

std::string engine;

namespace {

// Wrong answers to one question before the dialogue gives up.
constexpr int kTries = 3;

/// The account the dialogue was answered for, if it ran.
enum class Account { None, GitHub, WebDav };
Account gAnswered = Account::None;

/// Why the dialogue ended without settings: what it prints, and always that
/// nothing was saved.
bool giveUp(const std::string& why) {
  writeErr("jt: " + why + "; nothing was saved\n");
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

/// One field of the chosen account: asked only when the file left it empty.
struct Question {
  std::string_view label;
  std::string* field;
  bool secret;
};

/// "A", "A and B", "A, B and C".
std::string joinKeys(const std::vector<std::string_view>& keys) {
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += i + 1 == keys.size() ? " and " : ", ";
    out += keys[i];
  }
  return out;
}

std::vector<std::string_view> missingGitHub() {
  std::vector<std::string_view> keys;
  if (config.token.empty()) keys.push_back("GIT_TOKEN");
  if (config.owner.empty()) keys.push_back("GIT_OWNER");
  if (config.repo.empty()) keys.push_back("GIT_REPO");
  return keys;
}

std::vector<std::string_view> missingWebDav() {
  std::vector<std::string_view> keys;
  if (config.url.empty()) keys.push_back("jt_URL");
  if (config.user.empty()) keys.push_back("jt_USER");
  if (config.pass.empty()) keys.push_back("jt_PASS");
  return keys;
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
  writeOut("No config found at " + configPath + " - let's set one up.\n");
  writeOut("Select your provider:\n1) GitHub\n2) Koofr\n");
  std::string choice;
  for (int tries = 1;; ++tries) {
    std::optional<std::string> answer = prompt("Choice [1-2]");
    if (!answer) return endOfInput();
    if (*answer == "1" || *answer == "2") {
      choice = *answer;
      break;
    }
    if (tries == kTries) return giveUp("no provider chosen (1 is GitHub, 2 is Koofr)");
    writeOut("Please answer 1 or 2.\n");
  }

  // What the file already gives stays: a jt_URL of the user's own server or
  // a GitHub Enterprise GIT_API must not be traded for the public service,
  // which would then be sent the credentials.
  std::vector<Question> questions;
  if (choice == "1") {
    gAnswered = Account::GitHub;
    questions = {{"GitHub Personal Access Token", &config.token, true},
                 {"GitHub username (repo owner)", &config.owner, false},
                 {"Repository name", &config.repo, false}};
  } else {
    gAnswered = Account::WebDav;
    if (config.url.empty()) config.url = std::string(kKoofrRootUrl);
    questions = {{"Koofr email/username", &config.user, false},
                 {"Koofr app password", &config.pass, true},
                 {"Remote notes folder [/jt]", &config.path, false}};
  }
  for (const Question& q : questions) {
    if (!q.field->empty()) continue;
    bool ended = false;
    std::optional<std::string> answer = askValue(q.label, q.secret, ended);
    if (!answer) return ended ? endOfInput() : false;
    *q.field = *answer;
  }
  if (gAnswered == Account::WebDav && config.path.empty()) config.path = "/jt";

  // An account without its required answers is not offered for saving: a
  // saved one would stop every later run, and the run ends below anyway.
  if (!(gAnswered == Account::GitHub ? missingGitHub() : missingWebDav()).empty()) return true;
  std::optional<std::string> save = prompt("Save this config for future runs? [Y/n]");
  if (!save) return endOfInput();
  if (asciiLower(*save) != "n") saveConfig();
  return true;
}

bool chooseEngine() {
  if (!config.token.empty() && !config.owner.empty() && !config.repo.empty()) {
    engine = "GITHUB";
    if (config.api.empty())
      config.api = std::string(kGitHubApiBase) + "/repos/" + config.owner + "/" + config.repo + "/contents";
    return true;
  }
  if (!config.user.empty() && !config.pass.empty() && !config.url.empty()) {
    engine = "KOOFR";
    while (!config.url.empty() && config.url.back() == '/') config.url.pop_back();
    if (config.path.empty()) config.path = "/notes";
    if (config.path.front() != '/') config.path.insert(0, "/");
    return true;
  }
  return false;
}

std::string incompleteHint() {
  Account account = gAnswered;
  if (account == Account::None && config.token.empty() != config.user.empty())
    account = config.token.empty() ? Account::WebDav : Account::GitHub;
  std::string what, them;
  if (account == Account::None) {
    // Both accounts begun, or neither: either one would do.
    what = joinKeys(missingGitHub()) + " (GitHub) or " + joinKeys(missingWebDav()) + " (WebDAV)";
    them = "one account's keys";
  } else {
    std::vector<std::string_view> keys = account == Account::GitHub ? missingGitHub() : missingWebDav();
    what = joinKeys(keys);
    them = keys.size() == 1 ? "it" : "them";
  }
  if (gAnswered != Account::None)
    return "jt: no answer for " + what + ", so nothing was saved; run jt again, or write " + them + " in " +
           configPath + "\n";
  return "jt: " + configPath + " lacks " + what + "; add " + them + " there, or remove the file to be asked again\n";
}

void detectEngine() {
  if (chooseEngine()) return;
  writeErr("Error: jt.conf is incomplete.\n" + incompleteHint());
  ::exit(1);
}

}  // namespace jt
