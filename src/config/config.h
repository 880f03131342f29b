#pragma once
// The settings record and the jt.conf file.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace jt {

/// The settings of the one user. Written only during startup, read after.
/// (The empty initializers let tests name just the fields they set.)
struct Config {
  std::string user{};   ///< jt_USER: WebDAV user name or e-mail
  std::string pass{};   ///< jt_PASS: WebDAV application password
  std::string path{};   ///< jt_PATH: remote notes folder; begins with "/" after detectEngine
  std::string url{};    ///< jt_URL: WebDAV root URL; no trailing "/" after detectEngine
  std::string token{};  ///< GIT_TOKEN: GitHub personal access token
  std::string owner{};  ///< GIT_OWNER
  std::string repo{};   ///< GIT_REPO
  std::string api{};    ///< GIT_API: contents endpoint of the repository
  /// The keys of an engine that has no field above, by their jt.conf name:
  /// a new engine brings its keys without changing this record.
  std::map<std::string, std::string, std::less<>> more{};
  /// The secrets that jt.conf does not hold, by key, and where their value
  /// came from ("GH_TOKEN", "GIT_TOKEN_COMMAND"): never written back.
  std::map<std::string, std::string, std::less<>> origin{};
};

/// One key of jt.conf that belongs to an engine's account.
struct SettingKey {
  std::string_view key;        ///< as written in jt.conf
  /// Where its value goes; null: the entry of `Config::more` named `key`.
  std::string Config::*field;
  bool required;               ///< the account is incomplete without it
  bool saved;                  ///< the first-run dialogue writes it
};

/// Where the value of `key` is kept in `cfg`. Every reader and writer of an
/// engine's keys goes through here.
std::string& setting(Config& cfg, const SettingKey& key);

/// The process-wide settings.
extern Config config;
/// The local notes directory and the settings file inside it.
extern std::string notesDir;
extern std::string configPath;

/// Applies the KEY=VALUE lines of `text` to `cfg` (the reading rules of jt.conf).
void parseConfig(std::string_view text, Config& cfg);

/// Reads configPath into `config`; a missing file changes nothing. False,
/// with the one line to show in `error`, when the file is there but cannot
/// be read: its settings are unknown, so nothing may be asked or written.
[[nodiscard]] bool loadConfig(std::string* error);

/// The line the writer writes for KEY and VALUE: quoted when the value holds
/// a "#", which the reader would otherwise take for a comment.
std::string configLine(std::string_view key, std::string_view value);

/// Why `value`, written by configLine, would not read back as it is (a quote
/// or a blank at either end, a line break, both a double quote and a "#");
/// empty when it would.
std::string unsavable(std::string_view value);

/// Writes the account's keys (GitHub's three, and GIT_API when set, when
/// there is a token; else the four WebDAV keys), then every other key that
/// holds a value, to configPath (a secret taken from elsewhere, as
/// `Config::origin` tells, stays out), which is left at mode 0600 whatever mode it
/// had. Prints "Saved to <path>", or that it was not saved and why.
bool saveConfig();

/// One warning line on standard error when the file read by loadConfig holds
/// a token or a password itself and users other than its owner may read it.
void warnIfConfigReadable();

}  // namespace jt
