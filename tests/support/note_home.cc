#include "support/note_home.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

namespace jt::test {

NoteHome::NoteHome() {
  // The notes directory exists before the first run, as after any earlier run.
  ::mkdir((dir_ / "jt").c_str(), 0700);
}

void NoteHome::useGitHub(const std::string& api, const std::string& token) {
  writePrivateFile(note("jt.conf"), "GIT_TOKEN=" + token + "\nGIT_OWNER=octo\nGIT_REPO=notes\nGIT_API=" + api + "\n");
}

void NoteHome::useWebdav(const std::string& url, const std::string& user, const std::string& pass,
                         const std::string& path) {
  writePrivateFile(note("jt.conf"), "jt_URL=" + url + "\njt_USER=" + user + "\njt_PASS=" + pass + "\njt_PATH=" + path + "\n");
}

std::string NoteHome::script(const std::string& name, const std::string& body) {
  std::string path = binDir() + "/" + name;
  writeFile(path, "#!/bin/sh\n" + body);
  if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("chmod " + path);
  return path;
}

void NoteHome::scriptEditor(const std::string& body) {
  // The arguments are logged before the body runs, so the log is written even when the body fails;
  // ">>" keeps entries of earlier runs.
  editor_ = script("editor", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + (dir_ / "editor.log") +
                                 "'\n" + body);
}

RunResult NoteHome::run(const std::vector<std::string>& args, const std::string& input, RunOptions options) const {
  options.home = home();
  options.input = input;
  // Goes in front because later entries win in runJt(), so an EDITOR in the caller's own options
  // replaces the scripted one.
  if (!editor_.empty()) options.env.insert(options.env.begin(), {"EDITOR", editor_});
  return runJt(args, options);
}

std::map<std::string, std::string> notesIn(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || name == "jt.conf") continue;
    out[std::filesystem::relative(it->path(), dir).string()] = slurp(it->path().string());
  }
  return out;
}

::testing::AssertionResult saysDeleted(const std::string& out, const std::string& before, const std::string& name) {
  const std::string head = before + "Deleted: " + name + " (its text is kept in ";
  if (out.starts_with(head) && out.ends_with(")\n") && out.find("/.jt-trash/", head.size()) != std::string::npos &&
      out.find('\n', head.size()) == out.size() - 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not a delete of " << name << ":\n" << out;
}

void expectSyncLines(const RunResult& r, const std::string& first, const std::set<std::string>& between,
                     const std::string& last) {
  std::vector<std::string> lines = linesOf(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines.front(), first);
  EXPECT_EQ(lines.back(), last);
  EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.end() - 1), between) << r.out;
  EXPECT_EQ(lines.size(), between.size() + 2) << r.out;
}

}  // namespace jt::test
