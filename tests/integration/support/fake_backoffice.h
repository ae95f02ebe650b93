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

class FakeBackoffice {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    // Extra headers, in order; a multimap, so several Set-Cookie headers are kept.
    std::vector<std::pair<std::string, std::string>> headers;
    // Waited before answering, to run a client into its time-out.
    std::chrono::milliseconds delay{0};
    // Announces the whole body's length but drops the connection after this many bytes of it.
    std::optional<size_t> cutAfter;
    // A body made while it is sent, so a test can send hundreds of megabytes without holding
    // them: `body`, then `padding` bytes of `padByte`, then `bodyTail`, with its length announced.
    size_t padding = 0;
    char padByte = ' ';
    std::string bodyTail;
    // Sent chunked and never finished: `body`, then `padByte` for as long as the client reads.
    bool endless = false;
  };

  struct Request {
    std::string method;
    std::string target;  // the request line's target exactly as sent, query included
    std::string path;    // the path part as the server decoded it
    httplib::Headers headers;
    std::string body;
    int remotePort = 0;

    bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string header(const std::string& name) const {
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
  void handle(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  int port_ = -1;
  std::thread listenThread_;

  mutable std::mutex stateLock_;
  std::map<std::string, Reply> replies_;
  std::function<Reply(const Request&)> handler_;
  std::vector<Request> requests_;
  std::set<int> remotePorts_;
  // Ends the generated bodies still being sent when the server shuts down.
  std::atomic<bool> stopping_{false};
};
