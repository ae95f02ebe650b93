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

HttpServer::~HttpServer() {
  Stop();
  if (listener_ != kNoSocket) CloseSocket(listener_);
}

Result<int> HttpServer::Bind(const std::string& address, int port, int backlog) {
  ClearSocketError();
  listener_ = OpenListener(address, port, backlog);
  if (listener_ == kNoSocket) {
    const int err = LastSocketError();
    return std::unexpected(Error{"", err ? SocketErrorText(err) : std::string("cannot bind"), err});
  }
  address_ = address;
  std::string ip;
  SocketAddress(listener_, false, ip, port_);
  return port_;
}

Result<> HttpServer::Serve() {
  serving_ = true;
  Result<> ended;
  while (!stopping_) {
    ClearSocketError();
    const SocketHandle sock = AcceptConnection(listener_);
    const int err = LastSocketError();
    if (stopping_) {
      if (sock != kNoSocket) CloseSocket(sock);
      break;
    }
    if (sock != kNoSocket) {
      Admit(sock);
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

void HttpServer::Admit(SocketHandle sock) {
  if (slots_->TryTake()) {
    {
      MutexLock lock(open_lock_);
      ++running_;
      open_.insert(sock);
    }
    auto run = [this, sock] {
      ServeAndClose(sock);
      slots_->Give();
      // Notified under the lock: once Stop sees none running, no thread touches this server
      // again.
      MutexLock lock(open_lock_);
      --running_;
      all_ended_.NotifyAll();
    };
    if (start_thread_(run)) return;
    slots_->Give();
    MutexLock lock(open_lock_);
    --running_;
    open_.erase(sock);
  }
  RefuseBusy(sock);
}

void HttpServer::ServeAndClose(SocketHandle sock) {
  ServeConnection(sock, routes_, limits_, stopping_);
  {
    // Out of the list before it is closed: the number may be given to another socket.
    MutexLock lock(open_lock_);
    open_.erase(sock);
  }
  CloseSocket(sock);
}

void HttpServer::Stop() {
  if (stopping_.exchange(true)) return;
  if (listener_ != kNoSocket) {
    // Wakes the accepting thread: a shut listening socket fails its accept where the system
    // allows that, and a connection of our own makes it return everywhere.
    ShutdownConnection(listener_);
    if (serving_) WakeListener(address_, port_);
  }
  MutexLock lock(open_lock_);
  for (SocketHandle sock : open_) ShutdownConnection(sock);
  all_ended_.Wait(open_lock_, [this]() REQUIRES(open_lock_) { return running_ == 0; });
}

}  // namespace tidewell
