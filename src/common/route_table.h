#pragma once
// The process's route table: exact paths, with "/" answering every path nobody else claims.
// Handlers take any method.

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <httplib.h>

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

class RouteTable {
 public:
  void Handle(const std::string& path, RouteHandler handler) {
    std::lock_guard lock(routesLock_);
    routes_[path] = std::move(handler);
  }

  // Finds the handler for a path; false when there is none at all.
  bool Dispatch(const httplib::Request& req, httplib::Response& res) const {
    RouteHandler h;
    {
      std::lock_guard lock(routesLock_);
      auto it = routes_.find(req.path);
      if (it == routes_.end()) it = routes_.find("/");
      if (it == routes_.end()) return false;
      h = it->second;
    }
    h(req, res);
    return true;
  }

 private:
  mutable std::mutex routesLock_;
  std::map<std::string, RouteHandler> routes_;
};

// The single table that registerRoutes fills and the listener serves.
inline RouteTable& DefaultRoutes() {
  static RouteTable table;
  return table;
}
