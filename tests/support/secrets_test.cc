#include "support/secrets.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace jt {
namespace {

TEST(MaskSecrets, HidesASecretWhereItStandsAsAToken) {
  struct Case { std::string secret; std::string text; std::string out; } cases[] = {
      // A one-character password must not eat the letter out of every word.
      {"t", "Failed to connect to 127.0.0.1 port 1: Connection refused",
       "Failed to connect to 127.0.0.1 port 1: Connection refused"},
      {"t", "password t rejected", "password *** rejected"},
      {"t", "t", "***"},
      {"t", "(t)", "(***)"},
      // A password that is a common word, inside other words and alone.
      {"pass", "passing the password check: pass", "passing the password check: ***"},
      {"pass", "passé pass\xc2\xbb", "passé ***\xc2\xbb"},
      {"secret", "secret,secret;secret", "***,***;***"},
      // The token echoed in a JSON error body.
      {"ghp_16C7e42F292c6912E7710c838347Ae178B4a",
       R"({"message":"Bad credentials","token":"ghp_16C7e42F292c6912E7710c838347Ae178B4a"})",
       R"({"message":"Bad credentials","token":"***"})"},
      // The same body, with the escapes JSON gives a password's quote and slash.
      {"a\"b/c", R"({"echo":"a\"b\/c"} {"echo":"a\"b/c"})", R"({"echo":"***"} {"echo":"***"})"},
      // Percent-encoded in a query.
      {"p@ss word", "GET /x?pw=p%40ss%20word&y=1", "GET /x?pw=***&y=1"},
      // A secret that begins or ends with a sign needs no gap on that side.
      {"-x-", "a-x-b", "a***b"},
      {"*", "a * b", "a ### b"},  // a secret made of the mask gets another mask
      {"**", "** and ***", "### and ###"},
      {"", "nothing here", "nothing here"},
      {"abc", "nothing here", "nothing here"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, {c.secret}), c.out) << "secret: " << c.secret;
}

TEST(MaskSecrets, HidesCredentialsInUrlsHeadersAndBasicBase64) {
  const std::string basic = base64Encode("alice@example.com:hunter2");
  struct Case { std::string text; std::string out; } cases[] = {
      {"Failed to connect to proxy http://alice:hunter2@127.0.0.1:3128/x",
       "Failed to connect to proxy http://alice:***@127.0.0.1:3128/x"},
      // Any password in user-info is one, even one jt was not told about.
      {"https://bob:other%21pw@dav.example/dav", "https://bob:***@dav.example/dav"},
      {"https://bob@dav.example/a:b@c", "https://bob@dav.example/a:b@c"},
      {"echo: Authorization: Basic " + basic, "echo: Authorization: Basic ***"},
      {R"({"Authorization":"Bearer abc.def"})", R"({"Authorization":"Bearer ***"})"},
      {"proxy-authorization: tok3n", "proxy-authorization: ***"},
      // The Base64 of user:password anywhere, padded or not.
      {"sent " + basic + " twice: " + basic.substr(0, basic.find('=')) + ".", "sent *** twice: ***."},
      {"401 Authorization Required", "401 Authorization Required"},
      {"Basic authentication failed", "Basic authentication failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, {"hunter2"}), c.out) << c.text;

  // The WebDAV engine names the password and the Basic value; both go.
  EXPECT_EQ(maskSecrets("p=hunter2 " + basic, {"hunter2", basic}), "p=*** ***");
  // Part of a longer word at first, alone beside the mask once its
  // neighbour, the Base64 of "u:hunter2", is hidden: hidden too.
  EXPECT_EQ(maskSecrets("caf\xc3\xa9" "dTpodW50ZXIy", {"hunter2", "caf\xc3\xa9"}), "***");
  EXPECT_EQ(maskSecrets("caf\xc3\xa9" "dTpodW50ZXIy", {"hunter2"}), "caf\xc3\xa9***");
}

// A secret long enough not to be part of a word is hidden wherever it
// occurs; a short one only where it stands alone.
TEST(MaskSecrets, ALongSecretHidesEvenGluedToLetters) {
  const std::string token = "ghp_16C7e42F292c6912E7710c838347Ae178B4a";
  struct Case { std::string secret; std::string text; std::string out; } cases[] = {
      {token, "token" + token + "x", "token***x"},
      {token, "a" + token + token + "b", "a***b"},
      {token, "%22" + token + "%22", "%22***%22"},
      {"Kx9pQ2vLm4sTw", "userKx9pQ2vLm4sTwé", "user***é"},
      // Its escaped forms too.
      {"Kx9p Q2vLm4sT", "xKx9p%20Q2vLm4sTx", "x***x"},
      // Eight bytes are enough; seven are not.
      {"hunter22", "xhunter22x", "x***x"},
      {"hunter2", "xhunter2x hunter2", "xhunter2x ***"},
      {"pass", "passing the password check: pass", "passing the password check: ***"},
  };
  for (const Case& c : cases) EXPECT_EQ(maskSecrets(c.text, {c.secret}), c.out) << "secret: " << c.secret;
  // The list form masks alike.
  const std::vector<std::string> list{token, "hunter2"};
  EXPECT_EQ(maskSecrets("t" + token + " hunter2", list), "t*** ***");
}

TEST(WithoutUserInfo, TakesTheUserAndPasswordOutOfEveryUrl) {
  struct Case { std::string in, out; } cases[] = {
      {"https://u:p@h/dav", "https://h/dav"},
      {"https://u@h", "https://h"},
      {"webdav me https://me:p%40ss@h:8443/a/b", "webdav me https://h:8443/a/b"},
      {"from http://a:b@x/ to http://c:d@y/z?q=e@f", "from http://x/ to http://y/z?q=e@f"},
      {"https://h/a@b", "https://h/a@b"},
      {"me@example.com https://h", "me@example.com https://h"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutUserInfo(c.in), c.out) << c.in;
  EXPECT_EQ(userInfoPasswords("https://me:p%40ss@h/x"), (std::vector<std::string>{"p%40ss", "p@ss"}));
  EXPECT_EQ(userInfoPasswords("https://me:plain@h"), (std::vector<std::string>{"plain"}));
  EXPECT_TRUE(userInfoPasswords("https://me@h/a:b@c").empty());
}

}  // namespace
}  // namespace jt
