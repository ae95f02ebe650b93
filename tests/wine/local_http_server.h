#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 with Winsock, on a thread of its own: one request per
// connection, answers looked up by exact path, every requested path recorded.

#include <winsock2.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tidewell {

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

  bool Listening() const { return listener_ != INVALID_SOCKET; }
  int Port() const { return port_; }
  std::wstring Url(const std::string& path) const;
  std::vector<std::string> RequestedPaths();

 private:
  void Serve();
  void Answer(SOCKET client);

  std::map<std::string, CannedAnswer> answers_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::mutex paths_lock_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens.
int ClosedLocalPort();

}  // namespace tidewell
