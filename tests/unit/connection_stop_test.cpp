#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "http/request_reader.h"
#include "http/socket_io.h"
#include "support/unique_fd.h"

namespace tidewell {
namespace {

using std::chrono::steady_clock;

// A connected pair: what is sent on one end can be read on the other.
struct SocketPair {
  UniqueFd ours;
  UniqueFd theirs;
  SocketPair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = UniqueFd(fds[0]);
    theirs = UniqueFd(fds[1]);
  }
  SocketHandle Handle() const { return static_cast<SocketHandle>(ours.Get()); }
};

TEST(ConnectionStop, TheWakeSocketEndsEveryWaitOnAQuietConnectionAndStaysRaised) {
  const OwnedSocket wake = OpenWakeSocket();
  ASSERT_TRUE(wake.Valid());
  SocketPair quiet;
  // The flag stays down: only the wake socket can end these waits before their deadline.
  const std::atomic<bool> never{false};
  const ConnectionStop stop{never, wake.Get()};
  const auto far = steady_clock::now() + std::chrono::seconds(30);

  auto before = std::async(std::launch::async, [&] { return WaitToRead(quiet.Handle(), far, stop); });
  RaiseWakeSocket(wake.Get());
  EXPECT_EQ(before.get(), WaitEnd::kStopped);
  // Raised for good: a wait that starts afterwards ends at once too, as does a second one.
  EXPECT_EQ(WaitToRead(quiet.Handle(), far, stop), WaitEnd::kStopped);
  EXPECT_EQ(WaitToRead(quiet.Handle(), far, stop), WaitEnd::kStopped);
}

TEST(ConnectionStop, AWaitEndsAsTheConnectionOrItsDeadlineSaysUntilTheStop) {
  const OwnedSocket wake = OpenWakeSocket();
  ASSERT_TRUE(wake.Valid());
  std::atomic<bool> stopping{false};
  const ConnectionStop stop{stopping, wake.Get()};
  SocketPair pair;

  EXPECT_EQ(WaitToRead(pair.Handle(), steady_clock::now() + std::chrono::milliseconds(20), stop), WaitEnd::kTimedOut);
  ASSERT_EQ(::send(pair.theirs.Get(), "x", 1, 0), 1);
  EXPECT_EQ(WaitToRead(pair.Handle(), steady_clock::now() + std::chrono::seconds(30), stop), WaitEnd::kReadable);
  // The flag alone is seen before any wait, data or not.
  stopping = true;
  EXPECT_EQ(WaitToRead(pair.Handle(), steady_clock::now() + std::chrono::seconds(30), stop), WaitEnd::kStopped);

  // Without a wake socket the flag still ends a wait on a quiet connection, looked at now and then.
  std::atomic<bool> later{false};
  const ConnectionStop flag_only{later, kNoSocket};
  SocketPair quiet;
  auto waiting = std::async(std::launch::async, [&] {
    return WaitToRead(quiet.Handle(), steady_clock::now() + std::chrono::seconds(30), flag_only);
  });
  later = true;
  EXPECT_EQ(waiting.get(), WaitEnd::kStopped);
}

}  // namespace
}  // namespace tidewell
