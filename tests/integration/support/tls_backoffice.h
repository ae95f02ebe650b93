#pragma once
// The back office over HTTPS: a TLS server on 127.0.0.1 at a free port, with the certificate
// the test gives it, that records every request as it arrived and answers what the test's
// handler decides.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "support/fake_backoffice.h"
#include "support/test_certificates.h"

namespace tidewell {

class TlsBackoffice {
 public:
  using Request = FakeBackoffice::Request;

  struct Reply {
    int status = 200;
    std::string body;
    // Extra headers, in order (Location, Set-Cookie, …).
    std::vector<std::pair<std::string, std::string>> headers;
    // Waited before answering.
    std::chrono::milliseconds delay{0};
    // Announces the whole body's length but drops the connection after this many bytes of it.
    std::optional<size_t> cut_after;
  };

  // Starts listening with `identity`; the server runs until the object is destroyed. Without a
  // handler every request is answered 404.
  explicit TlsBackoffice(const TestCertificates::Identity& identity);
  ~TlsBackoffice();
  TlsBackoffice(const TlsBackoffice&) = delete;
  TlsBackoffice& operator=(const TlsBackoffice&) = delete;

  int Port() const { return port_; }
  // "https://127.0.0.1:<port>/", with the final slash the stored base URLs have.
  std::string BaseURL() const;

  void SetHandler(std::function<Reply(const Request&)> handler);
  std::vector<Request> Requests() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  httplib::SSLServer server_;
  int port_ = -1;
  std::thread listen_thread_;

  mutable std::mutex state_lock_;
  std::function<Reply(const Request&)> handler_;
  std::vector<Request> requests_;
};

}  // namespace tidewell
