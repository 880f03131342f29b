#include "config/setup.h"

#include <stdlib.h>

#include <string>

#include "config/config.h"
#include "support/io.h"
#include "support/terminal.h"
#include "support/text.h"

namespace jt {

std::string engine;

std::string prompt(std::string_view label, bool secret) {
  std::optional<HiddenInput> hidden;
  // Echo goes off before the label shows, so nothing typed after it can leak.
  if (secret) hidden.emplace();
  writeOut(std::string(label) + ": ");
  std::optional<std::string> line = readLineStdin();
  if (hidden && hidden->active()) {
    hidden.reset();
    // The Enter that ended the answer was not echoed either.
    writeOut("\n");
  }
  return line ? trimSpace(*line) : std::string();
}

void firstRun() {
  writeOut("No config found at " + configPath + " - let's set one up.\n");
  writeOut("Select your provider:\n1) GitHub\n2) Koofr\n");
  std::string choice = prompt("Choice [1-2]");
  if (choice == "1") {
    config.token = prompt("GitHub Personal Access Token", true);
    config.owner = prompt("GitHub username (repo owner)");
    config.repo = prompt("Repository name");
  } else {
    config.url = std::string(kKoofrRootUrl);
    config.user = prompt("Koofr email/username");
    config.pass = prompt("Koofr app password", true);
    config.path = prompt("Remote notes folder [/jt]");
    if (config.path.empty()) config.path = "/jt";
  }
  if (asciiLower(prompt("Save this config for future runs? [Y/n]")) != "n") saveConfig();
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

void detectEngine() {
  if (chooseEngine()) return;
  writeErr("Error: jt.conf is incomplete.\n");
  ::exit(1);
}

}  // namespace jt
