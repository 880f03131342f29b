#include "remote/engine.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/setup.h"
#include "remote/github.h"
#include "remote/webdav.h"
#include "support/dialogue.h"
#include "support/scoped.h"
#include "support/temp_dir.h"

namespace jt {
namespace {

// A kind of remote whose keys have no field in Config: it is declared
// here only, and must still be read, asked for, chosen and saved.
constexpr SettingKey kBucketKeys[] = {
    {"S3_BUCKET", nullptr, true, true},
    {"S3_SECRET", nullptr, true, true},
    {"S3_REGION", nullptr, false, false},
};

// Each question points at the key its answer is stored under. An empty answer takes the last
// value: pressing return at the region stores "us-east-1".
constexpr Question kBucketQuestions[] = {
    {"Bucket name", &kBucketKeys[0], false, {}},
    {"Secret key", &kBucketKeys[1], true, {}},
    {"Region [us-east-1]", &kBucketKeys[2], false, "us-east-1"},
};

const Engine kBucketEngine = {
    .name = "BUCKET",
    .choice = "Bucket",
    .account = "bucket",
    .keys = kBucketKeys,
    .begun = &kBucketKeys[0],
    .questions = kBucketQuestions,
    .secretSources = {},
    .answered = nullptr,
    .prepare = nullptr,
    .complete = [](Config&) {},
    // What it would do with the remote is not what these tests are about.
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

/// The engines built in, then the bucket, as a new engine is added at the
/// end of the list in engines.cc.
std::vector<const Engine*> withBucket() {
  // Copies the pointers, not the engines, so the built-in list stays as it is. Appending last
  // makes the bucket number 3 in the first-run menu.
  std::vector<const Engine*> all(engines().begin(), engines().end());
  all.push_back(&kBucketEngine);
  return all;
}

/// Every value of `c`, the engine-owned ones by key; an empty one counts as
/// absent, as it does for every reader of the settings.
std::string show(const Config& c) {
  std::string out = "user=[" + c.user + "] pass=[" + c.pass + "] path=[" + c.path + "] url=[" + c.url +
                    "] token=[" + c.token + "] owner=[" + c.owner + "] repo=[" + c.repo + "] api=[" + c.api + "]";
  for (const auto& [key, value] : c.more)
    if (!value.empty()) out += " " + key + "=[" + value + "]";
  return out;
}

/// Standard input reads `text` while it lives.
class ScopedStdin {
 public:
  // The text is written whole before anything reads it, so it must fit in the pipe's buffer or
  // write() would block. Closing the writing end afterwards gives the reader an end of input after
  // the last byte.
  explicit ScopedStdin(const std::string& text) : saved_(::dup(0)) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
  }
  ~ScopedStdin() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  ScopedStdin(const ScopedStdin&) = delete;
  ScopedStdin& operator=(const ScopedStdin&) = delete;

 private:
  int saved_;
};

class AddedEngine : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::vector<const Engine*> all_ = withBucket();
  ScopedEngines engines_{all_};
  test::Scoped<Config> config_{config, Config{}};
  test::Scoped<std::string> configPath_{configPath, dir_ / "jt.conf"};
  test::Scoped<std::string> engine_{engine, std::string()};
};

TEST_F(AddedEngine, KeysWithoutAFieldAreReadSavedAndReadBack) {
  struct Case {
    std::string name;
    std::string file;
    std::map<std::string, std::string> more;  // the bucket's values read
    Config fields;                            // the built-in engines' values read
    std::string saved;
  } cases[] = {
      {"the bucket's account, a quoted value among them", "S3_BUCKET=notes\nS3_SECRET=\"s#1\"\n S3_REGION = eu # mine\n",
       {{"S3_BUCKET", "notes"}, {"S3_SECRET", "s#1"}, {"S3_REGION", "eu"}}, {},
       "S3_BUCKET=notes\nS3_SECRET=\"s#1\"\nS3_REGION=eu\n"},
      {"GitHub's keys still go to their fields; a bucket key is kept after them",
       "S3_REGION=eu\nGIT_REPO=r\nGIT_OWNER=o\nGIT_TOKEN=t\n", {{"S3_REGION", "eu"}},
       {.token = "t", .owner = "o", .repo = "r"}, "GIT_TOKEN=t\nGIT_OWNER=o\nGIT_REPO=r\nS3_REGION=eu\n"},
      {"WebDAV's keys still go to their fields; a key no engine names is dropped",
       "jt_USER=u\njt_PASS=p\njt_URL=h\nS3_OTHER=x\n", {}, {.user = "u", .pass = "p", .url = "h"},
       "jt_URL=h\njt_USER=u\njt_PASS=p\njt_PATH=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config = {};
    parseConfig(c.file, config);
    Config want = c.fields;
    for (const auto& [key, value] : c.more) want.more[key] = value;
    EXPECT_EQ(show(config), show(want));

    testing::internal::CaptureStdout();
    bool saved = saveConfig();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saved to " + configPath + "\n");
    EXPECT_TRUE(saved);
    EXPECT_EQ(test::slurp(configPath), c.saved);
    config = {};
    ASSERT_TRUE(loadConfig(nullptr));
    EXPECT_EQ(show(config), show(want));
  }
}

TEST_F(AddedEngine, IsChosenWhenCompleteAndNamedWhenNot) {
  parseConfig("S3_BUCKET=notes\n", config);
  EXPECT_TRUE(accountBegun());
  EXPECT_FALSE(chooseEngine());
  EXPECT_EQ(incompleteHint(), configPath + " lacks S3_SECRET; add it there, or remove the file to be asked again");
  parseConfig("S3_SECRET=s\n", config);
  EXPECT_TRUE(chooseEngine());
  EXPECT_EQ(engine, "BUCKET");
  EXPECT_EQ(&currentEngine(), &kBucketEngine);
}

TEST_F(AddedEngine, FirstRunAsksForItsKeysAndSavesThem) {
  // Its number is the last of the menu, however many engines are built in.
  const std::string number = std::to_string(all_.size());
  ScopedStdin answers(number + "\nnotes\ns3cret\n\ny\n");
  testing::internal::CaptureStdout();
  bool ran = firstRun();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(test::contains(out, "\n" + number + ") Bucket\nChoice [1-" + number + "]: ")) << out;
  EXPECT_TRUE(out.starts_with("No config found at " + configPath + " - let's set one up.\n" + test::providerMenu() +
                              "Bucket name: Secret key: "))
      << out;
  EXPECT_TRUE(test::contains(out, "Saved to " + configPath + "\n")) << out;
  EXPECT_EQ(test::slurp(configPath), "S3_BUCKET=notes\nS3_SECRET=s3cret\nS3_REGION=us-east-1\n");
  EXPECT_TRUE(chooseEngine());
  EXPECT_EQ(engine, "BUCKET");
}

// The dialogue's tests make what they expect from the list of engines; with
// the two that have always been built in, that is the dialogue's text as
// users know it, byte for byte.
TEST(DialogueText, TheTwoFirstEnginesReadAsEver) {
  const Engine* const two[] = {&kGitHubEngine, &kWebdavEngine};
  ScopedEngines engines(two);
  EXPECT_EQ(test::providerMenu(), "Select your provider:\n1) GitHub\n2) WebDAV (Koofr by default)\nChoice [1-2]: ");
  EXPECT_EQ(test::choiceLabel(), "Choice [1-2]: ");
  EXPECT_EQ(test::answerAgain(), "Please answer 1 or 2.\n");
  EXPECT_EQ(test::noProviderChosen(), "no provider chosen (1 is GitHub, 2 is WebDAV)");
  EXPECT_EQ(test::everyAccountLacks({{"GITHUB", "GIT_OWNER and GIT_REPO"}, {"KOOFR", "jt_URL and jt_PASS"}}),
            "GIT_OWNER and GIT_REPO (GitHub) or jt_URL and jt_PASS (WebDAV)");
  EXPECT_EQ(test::everyAccountLacks({{"KOOFR", "jt_PASS"}}),
            "GIT_TOKEN, GIT_OWNER and GIT_REPO (GitHub) or jt_PASS (WebDAV)");
}

}  // namespace
}  // namespace jt
