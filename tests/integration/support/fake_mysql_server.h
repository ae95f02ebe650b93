#pragma once
// A loopback stand-in for a MySQL server that speaks only the start of the protocol, the part
// a client must get right before it sends anything of value: a greeting that offers no TLS,
// then, as set, an OK for the login or a request to log in again by mysql_clear_password (which
// a client that follows it answers with the password as it is), and an OK to every command
// after. It keeps every byte the clients sent.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "support/loopback_thread.h"

namespace tidewell {

class FakeMysqlServer {
 public:
  enum class Login {
    kAccept,            // any login is taken
    kAskClearPassword,  // the login is answered with a switch to mysql_clear_password
  };

  explicit FakeMysqlServer(Login login);
  FakeMysqlServer(const FakeMysqlServer&) = delete;
  FakeMysqlServer& operator=(const FakeMysqlServer&) = delete;

  int64_t Port() const { return listener_.Port(); }
  // Every byte every client sent, in order.
  std::string Received() const;
  // Commands (a query, a prepare, a ping) that arrived after a login was taken.
  int Commands() const { return commands_.load(); }

 private:
  void Run();
  void Serve(int fd);

  const Login login_;
  std::atomic<int> commands_{0};
  mutable std::mutex received_lock_;  // guards received_
  std::string received_;
  // Last: its thread serves from all of the above.
  LoopbackThread listener_{"fake MySQL server"};
};

}  // namespace tidewell
