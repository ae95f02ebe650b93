#pragma once
// The process's route table: exact paths, with "/" answering every path nobody else claims.
// Each route carries what the listener checks before a request's body is read.
//
// The table is filled before the listener starts and only read afterwards, by every connection
// thread at once. It takes no lock for that: Handle must not be called once serving has begun,
// and a Route found stays where it is for the life of the table.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "common/http_message.h"

namespace tidewell {

using RouteHandler = std::function<void(const RouteRequest&, RouteAnswer&)>;

struct RoutePolicy {
  // The largest body a request may carry; larger ones are refused unread.
  size_t max_body_bytes = 4 * 1024;
  // Only POST is accepted (other methods get 405, with or without a body).
  bool post_only = false;
  // Only a request that declares its body application/json is taken (others get 415). A form
  // on another site's page posts text/plain or form fields without asking first, and an old
  // browser sends no Origin with it; application/json only a script sends, and another site's
  // script only after a preflight that nothing here allows.
  bool json_only = false;
};

class RouteTable {
 public:
  struct Route {
    RouteHandler handler;
    RoutePolicy policy;
  };

  // Only before the listener starts.
  void Handle(const std::string& path, RouteHandler handler, RoutePolicy policy = {}) {
    routes_[path] = Route{std::move(handler), policy};
  }

  // The route that answers `path`: its own, else the one of "/"; nullptr when there is neither.
  const Route* Find(const std::string& path) const {
    auto it = routes_.find(path);
    if (it == routes_.end()) it = routes_.find("/");
    return it == routes_.end() ? nullptr : &it->second;
  }

  // The largest body any route takes.
  size_t LargestBody() const {
    size_t largest = RoutePolicy{}.max_body_bytes;
    for (const auto& [path, route] : routes_) largest = std::max(largest, route.policy.max_body_bytes);
    return largest;
  }

 private:
  std::map<std::string, Route> routes_;
};

}  // namespace tidewell
