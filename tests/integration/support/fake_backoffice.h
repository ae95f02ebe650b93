#pragma once
// An in-process stand-in for the back office: an HTTP server on 127.0.0.1 at a free port that
// records every request as it arrived and answers what the test has set for its path.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tidewell {

class FakeBackoffice {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Extra headers, in order; a multimap, so several Set-Cookie headers are kept.
    std::vector<std::pair<std::string, std::string>> headers;
    // Waited before answering, to run a client into its time-out.
    std::chrono::milliseconds delay{0};
    // Announces the whole body's length but drops the connection after this many bytes of it.
    std::optional<size_t> cut_after;
    // A body made while it is sent, so a test can send hundreds of megabytes without holding
    // them: `body`, then `padding` bytes of `pad_byte`, then `body_tail`, with its length announced.
    size_t padding = 0;
    char pad_byte = ' ';
    std::string body_tail;
    // Sent chunked and never finished: `body`, then `pad_byte` for as long as the client reads.
    bool endless = false;
  };

  struct Request {
    std::string method;
    std::string target;  // the request line's target exactly as sent, query included
    std::string path;    // the path part as the server decoded it
    httplib::Headers headers;
    std::string body;
    int remote_port = 0;

    bool HasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string Header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  // Starts listening; the server runs until the object is destroyed.
  FakeBackoffice();
  ~FakeBackoffice();
  FakeBackoffice(const FakeBackoffice&) = delete;
  FakeBackoffice& operator=(const FakeBackoffice&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>/", with the final slash the stored base URLs have.
  std::string BaseURL() const;

  // The answer for a path (without the query, as decoded). Unset paths answer 404.
  void SetReply(const std::string& path, Reply reply);
  // Decides every answer itself, for replies that depend on the request.
  void SetHandler(std::function<Reply(const Request&)> handler);

  std::vector<Request> Requests() const;
  // Distinct client connections seen so far (told apart by their remote port).
  size_t ConnectionCount() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  int port_ = -1;
  std::thread listen_thread_;

  mutable std::mutex state_lock_;
  std::map<std::string, Reply> replies_;
  std::function<Reply(const Request&)> handler_;
  std::vector<Request> requests_;
  std::set<int> remote_ports_;
  // Ends the generated bodies still being sent when the server shuts down.
  std::atomic<bool> stopping_{false};
};

}  // namespace tidewell
