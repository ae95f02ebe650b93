#pragma once
// The socket calls the listener makes, on the platform's own sockets: a POSIX descriptor on
// Linux, a Winsock SOCKET on Windows, both carried in one integer type. A socket this process
// owns is an OwnedSocket, closed with it; the calls below only borrow the handle.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tidewell {

using SocketHandle = std::uintptr_t;
// What no socket is: -1 as a descriptor, INVALID_SOCKET on Windows.
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};

void CloseSocket(SocketHandle sock);

// The one owner of a socket: closes it when dropped, moved but never copied.
class OwnedSocket {
 public:
  OwnedSocket() = default;
  explicit OwnedSocket(SocketHandle sock) : sock_(sock) {}
  ~OwnedSocket() { Close(); }
  OwnedSocket(OwnedSocket&& other) noexcept : sock_(other.Release()) {}
  OwnedSocket& operator=(OwnedSocket&& other) noexcept {
    if (this != &other) {
      Close();
      sock_ = other.Release();
    }
    return *this;
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;

  bool Valid() const { return sock_ != kNoSocket; }
  // Lent to a call; still owned here.
  SocketHandle Get() const { return sock_; }
  SocketHandle Release() { return std::exchange(sock_, kNoSocket); }
  void Close() {
    if (sock_ != kNoSocket) CloseSocket(std::exchange(sock_, kNoSocket));
  }

 private:
  SocketHandle sock_ = kNoSocket;
};

// Readies the platform's sockets for this process (Winsock's start-up); safe to call again.
void PrepareSockets();

// A listening TCP socket on the numeric address (127.0.0.1, ::1) and port, 0 for any free
// one: the address may be bound again at once, but not shared with another process, and
// accepted connections send small answers without delay. kNoSocket when it cannot be had, with
// LastSocketError() saying why.
OwnedSocket OpenListener(const std::string& address, int port, int backlog);
// The next connection on a listening socket, waiting for it; none on failure.
OwnedSocket AcceptConnection(SocketHandle listener);

// Connects to a listening socket of this process and closes the connection at once, so that a
// thread waiting in its accept returns.
void WakeListener(const std::string& address, int port);

// A socket every wait on a connection can watch besides its own: a loopback UDP socket that
// turns readable for good once raised, since the datagram it sends itself is never read. A
// stop thus reaches each waiting thread at once on both systems, where shutting a socket that
// another thread waits on wakes that thread on some systems only. None when no UDP socket can
// be had.
OwnedSocket OpenWakeSocket();
void RaiseWakeSocket(SocketHandle wake);

enum class WaitEnd { kReadable, kTimedOut, kStopped };
// Waits until `sock` can be read (or has ended), `deadline` passes or `wake` is raised;
// kTimedOut also on an error of the wait. Without a wake socket (kNoSocket) only `sock` counts.
WaitEnd WaitReadableUnlessWoken(SocketHandle sock, SocketHandle wake, std::chrono::steady_clock::time_point deadline);

// One look of the platform's poll at `sock` (for reading, or for writing) and at `wake`
// (kNoSocket: none), for at most `timeout`. The waits above and below loop over it to their
// deadlines (http/socket_wait.cpp).
enum class PollSeen { kSocket, kWake, kNothing, kInterrupted, kFailed };
PollSeen PollOnce(SocketHandle sock, bool for_writing, SocketHandle wake, std::chrono::milliseconds timeout);

// Waits until `sock` can be read (or written) or `deadline` passes; false on time-out or error.
bool WaitReadable(SocketHandle sock, std::chrono::steady_clock::time_point deadline);
bool WaitWritable(SocketHandle sock, std::chrono::steady_clock::time_point deadline);

// One receive or send; the count, 0 at the peer's end, negative on error. A send never raises
// a signal. With `dont_wait` a receive takes only what has arrived and a send only what the
// socket buffer holds room for.
long ReceiveSome(SocketHandle sock, char* buffer, size_t size, bool dont_wait = false);
long SendSome(SocketHandle sock, const char* data, size_t size, bool dont_wait = false);

void ShutdownSending(SocketHandle sock);
// Both directions, the socket left open: a thread waiting on it wakes up and finds its end.
void ShutdownConnection(SocketHandle sock);

// The numeric address and port of this end or the peer's.
void SocketAddress(SocketHandle sock, bool peer, std::string& ip, int& port);

// The error of the last failed socket call on this thread (errno on Linux, the Winsock code on
// Windows), cleared before a call whose failure may leave no code behind.
void ClearSocketError();
int LastSocketError();
// A bind to an address this machine does not have, or of a family it does not support.
bool IsAddressUnavailable(int code);
// An accept that failed for now (out of descriptors or memory, a connection that went before it
// was taken): the next one may well work.
bool IsPassingAcceptError(int code);
// The system's text for a socket error code.
std::string SocketErrorText(int code);

}  // namespace tidewell
