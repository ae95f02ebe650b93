/*
 * Serves canned answers over a loopback socket so that a test can make real HTTP requests. The
 * constructor binds a port the system chooses, listens, and starts a thread that takes one client
 * at a time, reads its request head, records the path and sends the matching answer. That thread
 * and the test share the recorded paths under a mutex; the answers stay unchanged once the thread
 * runs. The accept loop ends only when accept fails, so the destructor closes the listener before
 * it joins.
 */
#include "local_http_server.h"

#include <ws2tcpip.h>

#include <fmt/format.h>

namespace tidewell {

namespace {

struct WinsockSession {
  WinsockSession() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};

// The function-local static runs WSAStartup once, on the first call. Nothing calls WSACleanup, so
// Winsock stays up until the process ends.
void EnsureWinsock() { static WinsockSession session; }

SOCKET BoundLoopbackSocket(int& port) {
  EnsureWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname can tell which one only after bind.
  address.sin_port = 0;
  int length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  port = ntohs(address.sin_port);
  return s;
}

const char* ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

// The port is released without ever having listened, so connections to it are refused unless
// something else takes it meanwhile. 0 means no socket could be bound.
int ClosedLocalPort() {
  int port = 0;
  SOCKET s = BoundLoopbackSocket(port);
  if (s != INVALID_SOCKET) closesocket(s);
  return port;
}

LocalHttpServer::LocalHttpServer(std::map<std::string, CannedAnswer> answers) : answers_(std::move(answers)) {
  listener_ = BoundLoopbackSocket(port_);
  if (listener_ == INVALID_SOCKET) return;
  if (listen(listener_, 8) != 0) {
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  if (listener_ != INVALID_SOCKET) {
    // Closing the listener ends the blocked accept.
    closesocket(listener_);
  }
  if (thread_.joinable()) thread_.join();
}

std::wstring LocalHttpServer::Url(const std::string& path) const {
  std::string text = fmt::format("http://127.0.0.1:{}{}", port_, path);
  return std::wstring(text.begin(), text.end());
}

std::vector<std::string> LocalHttpServer::RequestedPaths() {
  std::lock_guard lock(paths_lock_);
  return paths_;
}

void LocalHttpServer::Serve() {
  for (;;) {
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    Answer(client);
    closesocket(client);
  }
}

void LocalHttpServer::Answer(SOCKET client) {
  std::string request;
  char buffer[4096];
  // TCP may deliver the head in pieces, so read on until its blank line. A client that closes
  // earlier gets no answer and its path is not recorded.
  while (request.find("\r\n\r\n") == std::string::npos) {
    int got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<size_t>(got));
  }
  // "GET /path HTTP/1.1"
  auto first = request.find(' ');
  auto second = request.find(' ', first + 1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from position 4:
  // "/a". A query string would stay part of the path.
  std::string path = request.substr(first + 1, second - first - 1);
  {
    std::lock_guard lock(paths_lock_);
    paths_.push_back(path);
  }
  CannedAnswer canned{404, "not found", {}};
  if (auto found = answers_.find(path); found != answers_.end()) canned = found->second;
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nContent-Type: application/octet-stream\r\n",
                                 canned.status, ReasonOf(canned.status), canned.body.size());
  if (!canned.location.empty()) head += "Location: " + canned.location + "\r\n";
  head += "Connection: close\r\n\r\n";
  std::string reply = head + canned.body;
  size_t sent = 0;
  // send may take only part of the reply.
  while (sent < reply.size()) {
    int n = send(client, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
  shutdown(client, SD_SEND);
}

}  // namespace tidewell
