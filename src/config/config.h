#pragma once
// The settings record and the jt.conf file.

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
};

/// The process-wide settings.
extern Config config;
/// The local notes directory and the settings file inside it.
extern std::string notesDir;
extern std::string configPath;

/// Applies the KEY=VALUE lines of `text` to `cfg` (the reading rules of jt.conf).
void parseConfig(std::string_view text, Config& cfg);

/// Reads configPath into `config`; silent, never fails.
void loadConfig();

/// Writes the three GitHub lines or four WebDAV lines to configPath, which
/// is left at mode 0600 whatever mode it had, and prints "Saved to <path>".
void saveConfig();

/// One warning line on standard error when the file read by loadConfig holds
/// a token or a password and users other than its owner may read it.
void warnIfConfigReadable();

}  // namespace jt
