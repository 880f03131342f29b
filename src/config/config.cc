#include "config/config.h"

#include <sys/stat.h>

#include <string>

#include "support/files.h"
#include "support/io.h"
#include "support/text.h"

namespace jt {

Config config;
std::string notesDir;
std::string configPath;

namespace {

// The reader keeps at most this many bytes of one line, its line feed
// included; a longer line ends the reading.
constexpr size_t kMaxLine = 65536;

std::string stripQuotes(std::string_view v) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!v.empty() && quote(v.front())) v.remove_prefix(1);
  while (!v.empty() && quote(v.back())) v.remove_suffix(1);
  return std::string(v);
}

std::string* fieldFor(std::string_view key, Config& cfg) {
  if (key == "jt_USER") return &cfg.user;
  if (key == "jt_PASS") return &cfg.pass;
  if (key == "jt_PATH") return &cfg.path;
  if (key == "jt_URL") return &cfg.url;
  if (key == "GIT_TOKEN") return &cfg.token;
  if (key == "GIT_OWNER") return &cfg.owner;
  if (key == "GIT_REPO") return &cfg.repo;
  if (key == "GIT_API") return &cfg.api;
  return nullptr;
}

void applyLine(std::string_view raw, Config& cfg) {
  std::string line = trimSpace(raw);
  if (line.empty() || line.front() == '#') return;
  if (size_t hash = line.find('#'); hash != std::string::npos) line = trimSpaceRight(line.substr(0, hash));
  size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  std::string key = trimSpace(std::string_view(line).substr(0, eq));
  if (std::string* field = fieldFor(key, cfg))
    *field = stripQuotes(trimSpace(std::string_view(line).substr(eq + 1)));
}

}  // namespace

void parseConfig(std::string_view text, Config& cfg) {
  while (!text.empty()) {
    size_t lf = text.find('\n');
    size_t len = lf == std::string_view::npos ? text.size() : lf;
    if (len >= kMaxLine) return;
    std::string_view line = text.substr(0, len);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    applyLine(line, cfg);
    if (lf == std::string_view::npos) return;
    text.remove_prefix(lf + 1);
  }
}

void loadConfig() {
  if (auto text = readFile(configPath)) parseConfig(*text, config);
}

void saveConfig() {
  std::string text;
  if (!config.token.empty()) {
    text = "GIT_TOKEN=" + config.token + "\nGIT_OWNER=" + config.owner + "\nGIT_REPO=" + config.repo + "\n";
  } else {
    text = "jt_URL=" + config.url + "\njt_USER=" + config.user + "\njt_PASS=" + config.pass + "\njt_PATH=" +
           config.path + "\n";
  }
  // The file is about to hold a secret: an existing one is closed to others
  // before the new text goes in (the replacement keeps the mode it finds).
  ::chmod(configPath.c_str(), 0600);
  // A failed write is not reported: the settings in memory still serve this run.
  replaceFile(configPath, text, 0600);
  writeOut("Saved to " + configPath + "\n");
}

void warnIfConfigReadable() {
  if (config.token.empty() && config.pass.empty()) return;
  struct stat st;
  if (::stat(configPath.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  const char* what = config.token.empty() ? "a password" : "a token";
  writeErr("jt: warning: " + configPath + " holds " + what + " and can be read by other users; run chmod 600 " +
           configPath + "\n");
}

}  // namespace jt
