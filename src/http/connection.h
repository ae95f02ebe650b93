#pragma once
// One connection of the listener and the request it is serving now. The connection loop makes
// one for each connection it serves and hands it, on the connection's thread, to every step of
// a request's way: the route lookup, the guard and the answer.

#include <string>
#include <utility>

#include "common/route_table.h"
#include "http/request_head.h"

namespace tidewell {

class Connection {
 public:
  explicit Connection(int local_port) : local_port_(local_port) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The port the connection came in on.
  int LocalPort() const { return local_port_; }

  // A new request starts with the head it sent.
  void StartRequest(RequestHead head) {
    head_ = std::move(head);
    path_.clear();
    route_ = nullptr;
  }
  const RequestHead& Head() const { return head_; }

  // The request's path as its route was looked up (the target's path, decoded), and the route;
  // nullptr when no route answers it.
  const std::string& Path() const { return path_; }
  const RouteTable::Route* Route() const { return route_; }
  void SetRoute(std::string path, const RouteTable::Route* route) {
    path_ = std::move(path);
    route_ = route;
  }

 private:
  int local_port_;
  RequestHead head_;
  std::string path_;
  const RouteTable::Route* route_ = nullptr;
};

}  // namespace tidewell
