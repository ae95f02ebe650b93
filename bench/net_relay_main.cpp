// net_relay: NetRelay for benchmarks and scripts. Puts a wide-area network between a program and
// a service on loopback; a script steers it by lines on stdin while the program runs.
//
//   net_relay --target HOST:PORT [--listen-port P] [--rtt-ms N] [--handshake-rtts N]
//             [--close-idle-ms N] [--forget-idle-ms N]
//
// Prints "listening on <port>" once ready, then takes one command a line (reset-next N,
// reset-open, forget-open, rtt-ms N, outage refuse|silent|off), each answered "ok" or
// "error: ...", and "accepted", answered "accepted <connections accepted so far>". Ends with 0 at
// the end of stdin, SIGTERM or SIGINT.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/net_relay.h"

namespace tidewell {

namespace {

constexpr std::string_view kUsage =
    "usage: net_relay --target HOST:PORT [--listen-port P (0=free)] [--rtt-ms N] [--handshake-rtts N]\n"
    "                 [--close-idle-ms N] [--forget-idle-ms N]\n"
    "HOST is a loopback address (127.0.0.0/8, ::1, [::1] or localhost).\n"
    "Commands on stdin, one a line, each answered \"ok\" or \"error: ...\":\n"
    "  reset-next N      reset the next N connections as they are accepted\n"
    "  reset-open        reset every open connection\n"
    "  forget-open       silently forget every open connection\n"
    "  rtt-ms N          round trip from now on\n"
    "  outage refuse     the service is gone: the port refuses connections, open ones are reset\n"
    "  outage silent     the link is dead: connections are accepted and carry nothing, open ones\n"
    "                    are forgotten\n"
    "  outage off        new connections are relayed again (forgotten ones stay dead)\n"
    "  accepted          answered \"accepted N\": connections accepted so far\n";
// A command line longer than this is no command of ours.
constexpr size_t kLongestLine = 1024;
// Large enough for any delay a benchmark means, small enough that no sum of them overflows.
constexpr int kLargestNumber = 100'000'000;

struct Arguments {
  std::string target_host;
  int target_port = 0;
  int listen_port = 0;
  RelayOptions options;
};

std::optional<int> Number(std::string_view text, int largest = kLargestNumber) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > largest) return std::nullopt;
  return value;
}

std::optional<Arguments> Parse(int argc, char** argv) {
  Arguments arguments;
  bool has_target = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (name == "--target") {
      const size_t colon = value.rfind(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const auto port = Number(value.substr(colon + 1), 65535);
      if (!port) return std::nullopt;
      arguments.target_host = std::string(value.substr(0, colon));
      arguments.target_port = *port;
      has_target = true;
      continue;
    }
    const auto number = Number(value, name == "--listen-port" ? 65535 : kLargestNumber);
    if (!number) return std::nullopt;
    const std::chrono::milliseconds milliseconds(*number);
    if (name == "--listen-port") arguments.listen_port = *number;
    else if (name == "--rtt-ms") arguments.options.round_trip = milliseconds;
    else if (name == "--handshake-rtts") arguments.options.handshake_round_trips = *number;
    else if (name == "--close-idle-ms") arguments.options.close_idle_after = milliseconds;
    else if (name == "--forget-idle-ms") arguments.options.forget_idle_after = milliseconds;
    else return std::nullopt;
  }
  if (!has_target) return std::nullopt;
  return arguments;
}

void Answer(std::string_view line) { std::cout << line << '\n' << std::flush; }

void RunCommand(std::string_view line, NetRelay& relay, RelayOptions& options) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t space = line.find(' ');
  const std::string_view command = line.substr(0, space);
  const std::string_view argument = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (command == "accepted" && argument.empty()) {
    // Connections accepted so far: a benchmark counts what one customer cost.
    return Answer("accepted " + std::to_string(relay.Accepted()));
  }
  if (command == "reset-open" && argument.empty()) {
    relay.ResetOpen();
  } else if (command == "forget-open" && argument.empty()) {
    relay.ForgetOpen();
  } else if (command == "outage") {
    std::optional<Outage> outage;
    if (argument == "refuse") outage = Outage::kRefusing;
    else if (argument == "silent") outage = Outage::kSilent;
    else if (argument == "off") outage = Outage::kNone;
    if (!outage) return Answer("error: outage takes refuse, silent or off");
    if (!relay.SetOutage(*outage))
      return Answer("error: port " + std::to_string(relay.Port()) +
                    " was taken meanwhile; the relay listens again as soon as it is free");
  } else if (command == "reset-next" || command == "rtt-ms") {
    const auto number = Number(argument);
    if (!number) return Answer("error: " + std::string(command) + " takes a whole number >= 0");
    if (command == "reset-next") {
      relay.ResetNext(*number);
    } else {
      options.round_trip = std::chrono::milliseconds(*number);
      relay.SetOptions(options);
    }
  } else {
    return Answer("error: unknown command: " + std::string(line));
  }
  Answer("ok");
}

}  // namespace

}  // namespace tidewell

int main(int argc, char** argv) {
  using namespace tidewell;
  const auto arguments = Parse(argc, argv);
  if (!arguments) {
    std::cerr << kUsage;
    return 2;
  }

  // The signals that end the relay are taken as data, through a descriptor polled beside stdin;
  // blocked before the relay's thread starts, so that thread never takes one.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC);
  // A reader of stdout that went away must not end the relay mid-command.
  signal(SIGPIPE, SIG_IGN);

  RelayOptions options = arguments->options;
  NetRelay relay(arguments->target_host, arguments->target_port, options, arguments->listen_port);
  if (!relay.Ready()) {
    std::cerr << "net_relay: " << relay.Failure() << '\n';
    // A refused target is a bad argument; a port that cannot be bound is not.
    const bool bad_target = relay.Failure().starts_with("target");
    if (bad_target) std::cerr << kUsage;
    return bad_target ? 2 : 1;
  }
  Answer("listening on " + std::to_string(relay.Port()));

  std::string pending;
  bool discarding = false;  // the rest of a line that was too long, up to its end
  char bytes[4096];
  for (;;) {
    pollfd polled[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) continue;  // EINTR: look again
    if (polled[1].revents != 0) return 0;
    if (polled[0].revents == 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return 0;
    if (n < 0) continue;
    pending.append(bytes, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      if (std::exchange(discarding, false)) continue;
      if (end > kLongestLine) Answer("error: line longer than " + std::to_string(kLongestLine) + " bytes");
      else RunCommand(std::string_view(pending).substr(0, end), relay, options);
    }
    if (pending.size() > kLongestLine) {
      if (!discarding) Answer("error: line longer than " + std::to_string(kLongestLine) + " bytes");
      discarding = true;
      pending.clear();
    }
  }
}
