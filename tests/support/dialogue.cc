/*
 * Builds the texts that the dialogue's tests compare with and the surroundings they run in. The
 * menu, the question and the hints are put together from engines() on each call, so their numbers
 * follow that list's order. normalChecks rewrites captured output until an offline check's line
 * equals kUncheckedLine. The proxy addresses share one port, held by a single static object.
 */
#include "support/dialogue.h"

#include <sys/stat.h>

#include "remote/engine.h"
#include "support/temp_dir.h"

namespace jt::test {

namespace {

// Must stay above kUncheckedLine, which is built from it: constants of one file are initialised in
// the order they are defined.
const std::string kUnchecked = "The account could not be checked: ";

std::string closedProxy() {
  // Held for the whole test run: no server started later can take it.
  static ClosedPort port;
  return "http://127.0.0.1:" + std::to_string(port.port());
}

}  // namespace

const std::string kUncheckedLine = kUnchecked + "(offline).\n";

std::vector<std::pair<std::string, std::optional<std::string>>> offlineEnv() {
  return {{"https_proxy", closedProxy()}, {"HTTPS_PROXY", closedProxy()}};
}

std::vector<std::pair<std::string, std::string>> offlineTerminalEnv() {
  return {{"https_proxy", closedProxy()}, {"HTTPS_PROXY", closedProxy()}};
}

std::string normalChecks(std::string out) {
  for (size_t at = 0; (at = out.find(kUnchecked, at)) != std::string::npos;) {
    size_t start = at + kUnchecked.size();
    size_t end = out.find('\n', start);
    if (end == std::string::npos) break;
    // Going on from behind the prefix keeps the loop moving whether or not the detail is replaced.
    at = start;
    if (out.substr(start, end - start).find("Failed to connect to 127.0.0.1") == std::string::npos) continue;
    out.replace(start, end - start, "(offline).");
  }
  return out;
}

std::string choiceLabel() { return "Choice [1-" + std::to_string(engines().size()) + "]: "; }

std::string providerMenu() {
  std::string menu = "Select your provider:\n";
  for (size_t i = 0; i < engines().size(); ++i)
    menu += std::to_string(i + 1) + ") " + std::string(engines()[i]->choice) + "\n";
  return menu + choiceLabel();
}

std::string answerAgain() {
  std::string answers;
  for (size_t i = 1; i <= engines().size(); ++i)
    answers += (i == 1 ? "" : i == engines().size() ? " or " : ", ") + std::to_string(i);
  return "Please answer " + answers + ".\n";
}

std::string noProviderChosen() {
  std::string names;
  for (size_t i = 0; i < engines().size(); ++i)
    names += (i == 0 ? "" : ", ") + std::to_string(i + 1) + " is " + std::string(engines()[i]->account);
  return "no provider chosen (" + names + ")";
}

std::string everyAccountLacks(const std::map<std::string, std::string, std::less<>>& lacking) {
  std::string out;
  for (const Engine* e : engines()) {
    std::string keys;
    if (auto it = lacking.find(e->name); it != lacking.end()) {
      keys = it->second;
    } else {
      std::vector<std::string_view> required;
      for (const SettingKey& k : e->keys)
        if (k.required) required.push_back(k.key);
      // Two keys read "A and B", three "A, B and C".
      for (size_t i = 0; i < required.size(); ++i)
        keys += (i == 0 ? "" : i + 1 == required.size() ? " and " : ", ") + std::string(required[i]);
    }
    out += (out.empty() ? "" : " or ") + keys + " (" + std::string(e->account) + ")";
  }
  return out;
}

std::string ghostHome(const std::string& home) {
  // As jt makes the notes folder: for the owner only.
  ::mkdir((home + "/jt").c_str(), 0700);
  writeFile(home + "/jt/ghost.md", "a note to be asked about\n");
  return home;
}

}  // namespace jt::test
