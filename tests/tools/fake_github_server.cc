// Serves a directory of notes through the fake GitHub API, for benchmarks and
// manual runs. Changes made by PUT and DELETE stay in memory.
//
//   fake_github_server [--dir DIR] [--port N] [--token T] [--owner O] [--repo R]
//                      [--branch B] [--no-limits] [--public] [--tls]
//                      [--codeload-port N] [--codeload-origin URL]
//
// --branch names the default branch (main); --no-limits lifts GitHub's size
// limits (100 MB files, 1,000 entries a listing, 100,000 a tree), so huge
// notes can be stored and served; --public lets requests without a token read.
// The archive server (GitHub's codeload) listens on --codeload-port, and
// archive redirects name --codeload-origin instead of it (a relay in front).
// Prints "api <contents URL>" (and "ca <certificate file>" with --tls) once it
// listens. SIGUSR1 prints the counts and goes on; SIGINT or SIGTERM prints
// them and exits 0. Counts line: "requests N connections M GET g PUT p DELETE d",
// the archive server's included.
// Request bodies are counted, not kept.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "support/fake_github.h"

namespace {

void usage() {
  std::cerr << "usage: fake_github_server [--dir DIR] [--port N] [--token T] [--owner O] [--repo R]"
               " [--branch B] [--no-limits] [--public] [--tls] [--codeload-port N] [--codeload-origin URL]\n";
  std::exit(2);
}

// The archive server's requests (all GETs) count with the API's.
std::string counts(const jt::test::FakeGitHub& gh) {
  return "requests " + std::to_string(gh.count("") + gh.codeloadCount()) + " connections " +
         std::to_string(gh.connections() + gh.codeloadConnections()) + " GET " +
         std::to_string(gh.count("GET") + gh.codeloadCount()) + " PUT " + std::to_string(gh.count("PUT")) + " DELETE " +
         std::to_string(gh.count("DELETE")) + "\n";
}

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content(std::filesystem::file_size(path), '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(in.gcount()));
  return content;
}

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  jt::test::FakeGitHubOptions options;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--dir") dir = value();
    else if (arg == "--port") options.port = std::atoi(value().c_str());
    else if (arg == "--token") options.token = value();
    else if (arg == "--owner") options.owner = value();
    else if (arg == "--repo") options.repo = value();
    else if (arg == "--branch") options.defaultBranch = value();
    else if (arg == "--no-limits") options.limits = false;
    else if (arg == "--public") options.privateRepo = false;
    else if (arg == "--tls") options.tls = true;
    else if (arg == "--codeload-port") options.codeloadPort = std::atoi(value().c_str());
    else if (arg == "--codeload-origin") options.codeloadOrigin = value();
    else usage();
  }

  // The server's threads inherit this mask, so only sigwait below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  options.logBodyLimit = 0;
  jt::test::FakeGitHub gh(options);
  if (!dir.empty()) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      gh.putFile(std::filesystem::relative(entry.path(), dir).generic_string(), readWhole(entry.path()));
    }
  }
  say("api " + gh.api() + "\n");
  if (options.tls) say("ca " + gh.caFile() + "\n");

  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    say(counts(gh));
    if (sig != SIGUSR1) break;
  }
  gh.stop();
  return 0;
}
