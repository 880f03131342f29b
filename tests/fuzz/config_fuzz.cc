// jt.conf reader: whatever the file holds, only the eight fields of the
// Config given can change, each only when its key is in the text, to a value
// cut from one line of it; reading the same text twice changes nothing more.
// `more` holds only keys that some engine keeps outside those fields, each
// with a value that follows the same rules: the engines built in, and one of
// this target's whose keys have no field, as a new engine's would.

#include <string>
#include <vector>

#include "config/config.h"
#include "fuzz/check.h"
#include "remote/engine.h"

namespace {

using jt::Config;

// A new field must be taught to this target (and to the list below).
static_assert(sizeof(Config) == 8 * sizeof(std::string) + sizeof(Config::more) + sizeof(Config::origin));

struct Field {
  std::string Config::*member;
  std::string_view key;
};
constexpr Field kFields[] = {
    {&Config::user, "jt_USER"},    {&Config::pass, "jt_PASS"},     {&Config::path, "jt_PATH"},
    {&Config::url, "jt_URL"},      {&Config::token, "GIT_TOKEN"},  {&Config::owner, "GIT_OWNER"},
    {&Config::repo, "GIT_REPO"},   {&Config::api, "GIT_API"},
};

constexpr jt::SettingKey kBucketKeys[] = {
    {"S3_BUCKET", nullptr, true, true},
    {"S3_REGION", nullptr, false, false},
};

const jt::Engine kBucketEngine = {
    .name = "BUCKET",
    .choice = "Bucket",
    .account = "bucket",
    .keys = kBucketKeys,
    .begun = &kBucketKeys[0],
    .questions = {},
    .secretSources = {},
    .answered = nullptr,
    .prepare = nullptr,
    .complete = nullptr,
    // Only its keys are read here.
    .describe = nullptr,
    .identity = nullptr,
    .secrets = nullptr,
    .newNoteMode = 0644,
    .fetch = nullptr,
    .fetchMany = nullptr,
    .store = nullptr,
    .remove = nullptr,
    .move = nullptr,
    .list = nullptr,
    .sameVersion = nullptr,
    .checkFolder = nullptr,
    .checkAccount = nullptr,
    .warnings = nullptr,
    .lineage = nullptr,
    .differ = nullptr,
    .fetchBlob = nullptr,
};

/// Whether some engine keeps `key` in `Config::more`.
bool keptInMore(std::string_view key) {
  for (const jt::Engine* e : jt::engines())
    for (const jt::SettingKey& k : e->keys)
      if (k.key == key && !k.field) return true;
  return false;
}

/// What any value read for `key` from `text` must be.
void checkValue(std::string_view text, std::string_view key, const std::string& value) {
  JT_FUZZ_CHECK(text.find(key) != std::string_view::npos);
  JT_FUZZ_CHECK(value.find('\n') == std::string::npos);
  // A "#" survives only inside a double-quoted value, which ends at the
  // next double quote.
  if (value.find('#') != std::string::npos) JT_FUZZ_CHECK(value.find('"') == std::string::npos);
  JT_FUZZ_CHECK(value.empty() || (value.front() != '"' && value.front() != '\''));
  JT_FUZZ_CHECK(value.empty() || (value.back() != '"' && value.back() != '\''));
  JT_FUZZ_CHECK(text.find(value) != std::string_view::npos);
}

bool same(const Config& a, const Config& b) {
  for (const Field& f : kFields)
    if (a.*f.member != b.*f.member) return false;
  return a.more == b.more;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = jt::fuzz::bytes(data, size);
  std::vector<const jt::Engine*> all(jt::engines().begin(), jt::engines().end());
  all.push_back(&kBucketEngine);
  const jt::ScopedEngines withBucket(all);
  const Config globalBefore = jt::config;
  const std::string notesDirBefore = jt::notesDir, configPathBefore = jt::configPath;

  // Values no line can produce (a line feed ends a line), to see every change.
  Config before;
  for (const Field& f : kFields) before.*f.member = "\n" + std::string(f.key);
  Config got = before;
  jt::parseConfig(text, got);

  for (const Field& f : kFields) {
    const std::string& value = got.*f.member;
    if (value != before.*f.member) checkValue(text, f.key, value);
  }
  for (const auto& [key, value] : got.more) {
    JT_FUZZ_CHECK(keptInMore(key));
    checkValue(text, key, value);
  }
  // Where a secret came from is learnt after the file, never read from it.
  JT_FUZZ_CHECK(got.origin.empty());

  Config again = got;
  jt::parseConfig(text, again);
  JT_FUZZ_CHECK(same(again, got));

  JT_FUZZ_CHECK(same(jt::config, globalBefore));
  JT_FUZZ_CHECK(jt::notesDir == notesDirBefore && jt::configPath == configPathBefore);
  return 0;
}
