#include "config/config.h"

#include <errno.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "remote/engine.h"
#include "support/files.h"
#include "support/io.h"
#include "support/report.h"
#include "support/text.h"

namespace jt {

Config config;
std::string notesDir;
std::string configPath;

namespace {

// The reader keeps at most this many bytes of one line, its line feed
// included; a longer line ends the reading.
constexpr size_t kMaxLine = 65536;
// A real jt.conf is a few lines; a larger one is not read at all.
constexpr size_t kMaxConfigBytes = 1u << 20;

std::string stripQuotes(std::string_view v) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!v.empty() && quote(v.front())) v.remove_prefix(1);
  while (!v.empty() && quote(v.back())) v.remove_suffix(1);
  return std::string(v);
}

// The keys are the engines': a key no engine names is ignored.
std::string* fieldFor(std::string_view key, Config& cfg) {
  for (const Engine* e : engines())
    for (const SettingKey& k : e->keys)
      if (k.key == key) return &setting(cfg, k);
  return nullptr;
}

// A value that starts with a double quote and holds a "#" before the
// matching quote: the text between the quotes, when only white space or a
// comment follows. Every other value reads as it always did, and that reading
// cut this one at its "#".
std::optional<std::string> quotedValue(std::string_view afterEquals) {
  std::string value = trimSpaceLeft(afterEquals);
  if (value.empty() || value.front() != '"') return std::nullopt;
  size_t close = value.find('"', 1);
  if (close == std::string::npos) return std::nullopt;
  std::string inner = value.substr(1, close - 1);
  if (inner.find('#') == std::string::npos) return std::nullopt;
  std::string rest = trimSpaceLeft(std::string_view(value).substr(close + 1));
  if (!rest.empty() && rest.front() != '#') return std::nullopt;
  return stripQuotes(inner);
}

void applyLine(std::string_view raw, Config& cfg) {
  std::string line = trimSpace(raw);
  if (line.empty() || line.front() == '#') return;
  if (size_t eq = line.find('='); eq != std::string::npos && eq < line.find('#')) {
    if (std::optional<std::string> quoted = quotedValue(std::string_view(line).substr(eq + 1))) {
      if (std::string* field = fieldFor(trimSpace(std::string_view(line).substr(0, eq)), cfg)) *field = *quoted;
      return;
    }
  }
  if (size_t hash = line.find('#'); hash != std::string::npos) line = trimSpaceRight(line.substr(0, hash));
  size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  std::string key = trimSpace(std::string_view(line).substr(0, eq));
  if (std::string* field = fieldFor(key, cfg))
    *field = stripQuotes(trimSpace(std::string_view(line).substr(eq + 1)));
}

}  // namespace

std::string& setting(Config& cfg, const SettingKey& key) {
  if (key.field) return cfg.*key.field;
  auto it = cfg.more.find(key.key);
  if (it == cfg.more.end()) it = cfg.more.emplace(std::string(key.key), std::string()).first;
  return it->second;
}

void parseConfig(std::string_view text, Config& cfg) {
  while (!text.empty()) {
    std::string_view line = takeLine(text);
    if (line.size() >= kMaxLine) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    applyLine(line, cfg);
  }
}

bool loadConfig(std::string* error) {
  std::string why;
  if (auto text = readFile(configPath, &why, kMaxConfigBytes)) {
    parseConfig(*text, config);
    return true;
  }
  // Only a file that is not there is a first run. One that is there but
  // cannot be read holds settings jt must not guess at, nor write over.
  struct stat st;
  if (::stat(configPath.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return true;
  if (error) *error = "cannot use " + configPath + " (" + why + "); nothing was changed";
  return false;
}

std::string configLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += '=';
  if (value.find('#') != std::string_view::npos) {
    line += '"';
    line += value;
    line += '"';
  } else {
    line += value;
  }
  return line + "\n";
}

std::string unsavable(std::string_view value) {
  Config back;
  parseConfig(configLine("GIT_REPO", value), back);
  if (back.repo == value) return {};
  auto quote = [](char c) { return c == '"' || c == '\''; };
  if (quote(value.front()) || quote(value.back())) return "it begins or ends with a quote";
  if (value.find('\n') != std::string_view::npos) return "it holds a line break";
  if (trimSpace(value) != value) return "it begins or ends with a blank";
  if (value.size() >= kMaxLine - 16) return "it is too long";
  return "it holds both a double quote and a #";
}

bool saveConfig() {
  // The account begun (the dialogue's, when it ran); the last engine when none is.
  const Engine* account = engines().back();
  for (const Engine* e : engines())
    if (!setting(config, *e->begun).empty()) {
      account = e;
      break;
    }
  std::string text;
  // The account's own keys first, the optional ones (GIT_API) only when the
  // file gave them; then whatever else the file gave, so that a save never
  // drops a setting (a GitHub Enterprise GIT_API, the user's own jt_URL) the
  // user wrote there.
  // A secret from the environment or a command is not the file's to keep.
  auto own = [](const SettingKey& k) { return !config.origin.contains(k.key); };
  for (const SettingKey& k : account->keys)
    if (own(k) && (k.saved || !setting(config, k).empty())) text += configLine(k.key, setting(config, k));
  for (const Engine* e : engines())
    if (e != account)
      for (const SettingKey& k : e->keys)
        if (own(k) && !setting(config, k).empty()) text += configLine(k.key, setting(config, k));
  // The file is about to hold a secret: an existing one is closed to others
  // before the new text goes in (the replacement keeps the mode it finds).
  ::chmod(configPath.c_str(), 0600);
  std::string error;
  if (!replaceFile(configPath, text, 0600, &error)) {
    // Still part of the dialogue, and not the end of the run: the answers
    // serve this run all the same.
    writeOut("Not saved: " + configPath + " could not be written (" + error + "); the answers serve this run only\n");
    return false;
  }
  writeOut("Saved to " + configPath + "\n");
  return true;
}

void warnIfConfigReadable() {
  auto held = [](const std::string& value, std::string_view key) {
    return !value.empty() && !config.origin.contains(key);
  };
  bool token = held(config.token, "GIT_TOKEN");
  if (!token && !held(config.pass, "jt_PASS")) return;
  struct stat st;
  if (::stat(configPath.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  const char* what = token ? "a token" : "a password";
  warnNow(configPath + " holds " + what + " and can be read by other users; run chmod 600 " + configPath);
}

}  // namespace jt
