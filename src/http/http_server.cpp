#include "http/http_server.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "http/connection_loop.h"

namespace tidewell {

namespace {

// How long the accepting thread rests after a failed accept (out of descriptors, say), so that
// it does not spin while connections end.
constexpr std::chrono::milliseconds kAcceptRetry{10};

}  // namespace

HttpServer::HttpServer(const RouteTable& routes, ConnectionLimits limits, ThreadStarter start_thread,
                       std::shared_ptr<ConnectionSlots> slots)
    : routes_(routes),
      limits_(limits),
      start_thread_(std::move(start_thread)),
      slots_(slots ? std::move(slots) : std::make_shared<ConnectionSlots>(limits.max_connections)) {
  PrepareSockets();
}

HttpServer::~HttpServer() { Stop(); }

Result<int> HttpServer::Bind(const std::string& address, int port, int backlog) {
  ClearSocketError();
  listener_ = OpenListener(address, port, backlog);
  if (!listener_.Valid()) {
    const int err = LastSocketError();
    return std::unexpected(Error{"", err ? SocketErrorText(err) : std::string("cannot bind"), err});
  }
  address_ = address;
  std::string ip;
  SocketAddress(listener_.Get(), false, ip, port_);
  return port_;
}

Result<> HttpServer::Serve() {
  serving_ = true;
  Result<> ended;
  while (!stopping_) {
    ClearSocketError();
    OwnedSocket sock = AcceptConnection(listener_.Get());
    const int err = LastSocketError();
    if (stopping_) break;
    if (sock.Valid()) {
      Admit(std::move(sock));
    } else if (IsPassingAcceptError(err)) {
      std::this_thread::sleep_for(kAcceptRetry);
    } else {
      ended = std::unexpected(Error{"", err ? SocketErrorText(err) : std::string("serving ended"), err});
      break;
    }
  }
  serving_ = false;
  return ended;
}

void HttpServer::Admit(OwnedSocket sock) {
  if (slots_->TryTake()) {
    MutexLock lock(open_lock_);
    JoinEnded();
    // A connection accepted while the server stops is closed unserved, as one accepted after.
    if (stopping_) {
      slots_->Give();
      return;
    }
    const auto connection = open_.insert(open_.end(), ConnectionThread{std::move(sock), {}});
    // Started under the lock, so that the thread is in its place before it can end.
    if (auto thread = start_thread_([this, connection] { ServeAndClose(connection); })) {
      connection->thread = std::move(*thread);
      return;
    }
    slots_->Give();
    sock = std::move(connection->sock);
    open_.erase(connection);
  }
  RefuseBusy(std::move(sock));
}

void HttpServer::ServeAndClose(Connections::iterator connection) {
  ServeConnection(connection->sock.Get(), routes_, limits_, stop_);
  {
    // The socket is this thread's alone until here; Stop only borrows it under the lock.
    // Out of the open ones when it is closed: the number may be given to another socket.
    MutexLock lock(open_lock_);
    connection->sock.Close();
    slots_->Give();
    ended_.splice(ended_.end(), open_, connection);
    // Notified under the lock: once Stop sees none open, it joins every thread, this one too.
    all_ended_.NotifyAll();
  }
}

void HttpServer::JoinEnded() {
  // Each of these has left the list under the lock and only returns from here on.
  for (ConnectionThread& ended : ended_) ended.thread.join();
  ended_.clear();
}

void HttpServer::Stop() {
  const bool first = !stopping_.exchange(true);
  if (first && wake_.Valid()) RaiseWakeSocket(wake_.Get());
  if (first && listener_.Valid()) {
    // Wakes the accepting thread: a shut listening socket fails its accept where the system
    // allows that, and a connection of our own makes it return everywhere.
    ShutdownConnection(listener_.Get());
    if (serving_) WakeListener(address_, port_);
  }
  MutexLock lock(open_lock_);
  for (ConnectionThread& open : open_) ShutdownConnection(open.sock.Get());
  all_ended_.Wait(open_lock_, [this]() REQUIRES(open_lock_) { return open_.empty(); });
  JoinEnded();
}

}  // namespace tidewell
