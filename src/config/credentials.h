#pragma once
// Where an account's secrets come from when jt.conf does not hold them: a
// command that jt.conf names, else the environment. jt.conf's own value
// comes first, then its command, then the environment.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"

namespace jt {

/// Where a secret may come from when jt.conf leaves its key empty: the
/// output of a command that jt.conf names, else the environment.
struct SecretSource {
  const SettingKey* key;      ///< the secret, one of the engine's `keys`
  const SettingKey* command;  ///< the key naming a command that prints it, one of `keys`
  std::span<const std::string_view> environment;  ///< variables that may hold it, the preferred first
};

/// How long a secret's command may run before it is stopped.
inline constexpr int kSecretCommandSeconds = 30;

/// Where `key`'s value would come from, jt.conf leaving it empty: "NAME
/// (command)" for a command, the variable's name, or empty when nothing
/// gives it (also when jt.conf holds it). Runs nothing.
std::string secretOrigin(const Config& cfg, std::span<const SecretSource> sources, const SettingKey& key);

/// Fills `key` from its command or the environment when jt.conf left it
/// empty, noting where it came from in `Config::origin`. False, with the
/// line to show in `error`, when the command failed.
[[nodiscard]] bool takeSecret(Config& cfg, std::span<const SecretSource> sources, const SettingKey& key,
                              std::string* error);

/// takeSecret for every secret of an account (its engine's `secretSources`).
[[nodiscard]] bool takeSecrets(Config& cfg, std::span<const SecretSource> sources, std::string* error);

/// Where the user should look when the remote refused `keys`: "jt_USER and
/// jt_PASS in <jt.conf>", a command's key in jt.conf, or a variable "(from
/// the environment)" for a secret taken from there.
std::string settingsToCheck(const Config& cfg, std::initializer_list<std::string_view> keys);

/// Runs `command` with /bin/sh -c, standard input from /dev/null, standard
/// error passed through, for at most `seconds`; its first output line. On a
/// failure (an exit status other than 0, a signal, no output, the time
/// limit), nothing, and in `error` a line naming it as "`what` (command)".
std::optional<std::string> runSecretCommand(std::string_view what, const std::string& command, int seconds,
                                            std::string* error);

}  // namespace jt
