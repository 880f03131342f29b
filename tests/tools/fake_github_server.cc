// Serves a directory of notes through the fake GitHub contents API, for
// benchmarks and manual runs. Changes made by PUT and DELETE stay in memory.
//
//   fake_github_server [--dir DIR] [--port N] [--token T] [--owner O] [--repo R] [--tls]
//
// Prints "api <contents URL>" (and "ca <certificate file>" with --tls) once it
// listens. SIGUSR1 prints the counts and goes on; SIGINT or SIGTERM prints
// them and exits 0. Counts line: "requests N connections M GET g PUT p DELETE d".

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "support/fake_github.h"

namespace {

void usage() {
  std::cerr << "usage: fake_github_server [--dir DIR] [--port N] [--token T] [--owner O] [--repo R] [--tls]\n";
  std::exit(2);
}

std::string counts(const jt::test::FakeGitHub& gh) {
  auto requests = gh.requests();
  int get = 0, put = 0, del = 0;
  for (const auto& r : requests) {
    get += r.method == "GET";
    put += r.method == "PUT";
    del += r.method == "DELETE";
  }
  return "requests " + std::to_string(requests.size()) + " connections " + std::to_string(gh.connections()) +
         " GET " + std::to_string(get) + " PUT " + std::to_string(put) + " DELETE " + std::to_string(del) + "\n";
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
    else if (arg == "--tls") options.tls = true;
    else usage();
  }

  // The server's threads inherit this mask, so only sigwait below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  jt::test::FakeGitHub gh(options);
  if (!dir.empty()) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      gh.putFile(std::filesystem::relative(entry.path(), dir).generic_string(), content.str());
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
