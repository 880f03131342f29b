// Puts a distant network in front of servers on 127.0.0.1, for benchmarks:
// every byte is held half a round trip in each direction and every new
// connection one round trip, optionally at a capped rate.
//
//   latency_relay --rtt MS [--rate BYTES_PER_SECOND] PORT...
//
// Prints "relay PORT RELAY_PORT" for each target port once it listens, then
// relays until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "support/tcp_proxy.h"

int main(int argc, char** argv) {
  int rtt = 0;
  long rate = 0;
  std::vector<int> targets;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rtt" && i + 1 < argc) rtt = std::atoi(argv[++i]);
    else if (arg == "--rate" && i + 1 < argc) rate = std::atol(argv[++i]);
    else if (!arg.empty() && arg[0] != '-') targets.push_back(std::atoi(arg.c_str()));
    else targets.clear(), i = argc;
  }
  if (targets.empty()) {
    std::cerr << "usage: latency_relay --rtt MS [--rate BYTES_PER_SECOND] PORT...\n";
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::vector<std::unique_ptr<jt::test::TcpProxy>> relays;
  for (int port : targets) {
    relays.push_back(std::make_unique<jt::test::TcpProxy>(port));
    relays.back()->setLatency(rtt);
    relays.back()->setRate(rate);
    std::printf("relay %d %d\n", port, relays.back()->port());
  }
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  return 0;
}
