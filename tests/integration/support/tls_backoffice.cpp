#include "support/tls_backoffice.h"

#include <stdexcept>

#include "support/loopback_httplib.h"

namespace tidewell {

TlsBackoffice::TlsBackoffice(const TestCertificates::Identity& identity)
    : server_(identity.cert_file.c_str(), identity.key_file.c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("TLS back office: cannot load " + identity.cert_file);
  port_ = ServeOnLoopback(
      server_, listen_thread_, [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); },
      "TLS back office");
}

TlsBackoffice::~TlsBackoffice() {
  server_.stop();
  if (listen_thread_.joinable()) listen_thread_.join();
}

std::string TlsBackoffice::BaseURL() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

void TlsBackoffice::SetHandler(std::function<Reply(const Request&)> handler) {
  std::lock_guard lock(state_lock_);
  handler_ = std::move(handler);
}

std::vector<TlsBackoffice::Request> TlsBackoffice::Requests() const {
  std::lock_guard lock(state_lock_);
  return requests_;
}

void TlsBackoffice::Handle(const httplib::Request& req, httplib::Response& res) {
  Request seen{req.method, req.target, req.path, req.headers, req.body, req.remote_port};
  std::function<Reply(const Request&)> handler;
  {
    std::lock_guard lock(state_lock_);
    requests_.push_back(seen);
    handler = handler_;
  }
  // Called without the lock, so a handler may look at Requests().
  const Reply reply = handler ? handler(seen) : Reply{404, "not found"};
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.headers.emplace(name, value);
  if (!reply.cut_after) {
    res.set_content(reply.body, "application/json");
    return;
  }
  std::string sent = reply.body.substr(0, *reply.cut_after);
  res.set_content_provider(reply.body.size(), "application/json",
                           [sent](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset < sent.size()) sink.write(sent.data() + offset, sent.size() - offset);
                             return false;  // the rest never comes: the connection is dropped
                           });
}

}  // namespace tidewell
