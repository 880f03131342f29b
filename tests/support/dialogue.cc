#include "support/dialogue.h"

#include <sys/stat.h>

#include "support/temp_dir.h"

namespace jt::test {

namespace {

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
    at = start;
    if (out.substr(start, end - start).find("Failed to connect to 127.0.0.1") == std::string::npos) continue;
    out.replace(start, end - start, "(offline).");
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
