#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 with Winsock, on a thread of its own: one request per
// connection, answers looked up by exact path, every requested path recorded.

#include <winsock2.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CannedAnswer {
  int status = 200;
  std::string body;
  std::string location;  // sent as Location when not empty
};

class LocalHttpServer {
 public:
  explicit LocalHttpServer(std::map<std::string, CannedAnswer> answers);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  bool listening() const { return listener_ != INVALID_SOCKET; }
  int port() const { return port_; }
  std::wstring url(const std::string& path) const;
  std::vector<std::string> requestedPaths();

 private:
  void serve();
  void answer(SOCKET client);

  std::map<std::string, CannedAnswer> answers_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::mutex pathsLock_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int closedLocalPort();
