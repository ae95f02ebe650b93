#pragma once
// The process's route table: exact paths, with "/" answering every path nobody else claims.
// Each route carries what the listener checks before a request's body is read.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <httplib.h>

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct RoutePolicy {
  // The largest body a request may carry; larger ones are refused unread.
  size_t max_body_bytes = 4 * 1024;
  // Only POST is accepted (other methods get 405, with or without a body).
  bool post_only = false;
};

// Setup posts carry a small JSON object; 64 KiB is far more than any real one.
inline constexpr RoutePolicy kSetupPostPolicy{64 * 1024, true};

class RouteTable {
 public:
  void Handle(const std::string& path, RouteHandler handler, RoutePolicy policy = {}) {
    std::lock_guard lock(routes_lock_);
    routes_[path] = Route{std::move(handler), policy};
  }

  // Finds the handler for a path; false when there is none at all.
  bool Dispatch(const httplib::Request& req, httplib::Response& res) const {
    RouteHandler h;
    {
      std::lock_guard lock(routes_lock_);
      const Route* route = Find(req.path);
      if (route == nullptr) return false;
      h = route->handler;
    }
    h(req, res);
    return true;
  }

  // The policy of the route that would answer `path`.
  RoutePolicy PolicyFor(const std::string& path) const {
    std::lock_guard lock(routes_lock_);
    const Route* route = Find(path);
    return route ? route->policy : RoutePolicy{};
  }

  // The largest body any route takes.
  size_t LargestBody() const {
    std::lock_guard lock(routes_lock_);
    size_t largest = RoutePolicy{}.max_body_bytes;
    for (const auto& [path, route] : routes_) largest = std::max(largest, route.policy.max_body_bytes);
    return largest;
  }

 private:
  struct Route {
    RouteHandler handler;
    RoutePolicy policy;
  };
  const Route* Find(const std::string& path) const {
    auto it = routes_.find(path);
    if (it == routes_.end()) it = routes_.find("/");
    return it == routes_.end() ? nullptr : &it->second;
  }

  mutable std::mutex routes_lock_;
  std::map<std::string, Route> routes_;
};
