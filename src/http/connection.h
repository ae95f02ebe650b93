#pragma once
// One connection of the listener and the request it is serving now. The server makes one for
// each connection it accepts and hands it, on the connection's thread, to every step of a
// request's way: the route lookup, the guard, the answer and the last touches to it. Nothing
// about a request lives anywhere else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/route_table.h"
#include "http/request_head.h"

// Why the server stopped reading the current request, if it did.
enum class ReadStop {
  kNone,
  kBodyLimit,      // the body grew past its limit
  kTimedOut,       // the request did not arrive whole in time
  kBrokenFraming,  // the body's framing allows more than one reading
};

class Connection {
 public:
  explicit Connection(int local_port) : local_port_(local_port) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The port the connection came in on.
  int LocalPort() const { return local_port_; }

  // A new request starts with the head it sent.
  void StartRequest(RequestHead head) { request_ = CurrentRequest{.head = std::move(head)}; }

  const RequestHead& Head() const { return request_.head; }
  // The request's path as its route was looked up (the target's path, decoded), and the route;
  // nullptr when no route answers it.
  const std::string& Path() const { return request_.path; }
  const RouteTable::Route* Route() const { return request_.route; }
  void SetRoute(std::string path, const RouteTable::Route* route) {
    request_.path = std::move(path);
    request_.route = route;
    request_.routed = true;
  }
  // False while the server has not got as far as the route lookup for the current request.
  bool Routed() const { return request_.routed; }

  // The connection ends once the current answer is written.
  void CloseAfterThisAnswer() { request_.close_after_answer = true; }
  // True when it will: asked for above, or the request's bytes were not all read (a refusal
  // before its body, a body nobody reads), so no next request can follow.
  bool ClosingAfterThisAnswer() const { return request_.close_after_answer || !request_.read_to_end; }

  // The most the current request's body may take as it arrives, framing included.
  void LimitBodyTo(size_t bytes) { request_.body_limit = bytes; }
  size_t BodyLimit() const { return request_.body_limit; }

  // Kept by the server as it reads the request.
  void StopReading(ReadStop why) { request_.stop = why; }
  ReadStop ReadingStopped() const { return request_.stop; }
  void SetReadToEnd(bool read) { request_.read_to_end = read; }

 private:
  struct CurrentRequest {
    RequestHead head;
    std::string path;
    const RouteTable::Route* route = nullptr;
    bool routed = false;
    bool close_after_answer = false;
    bool read_to_end = false;
    size_t body_limit = SIZE_MAX;
    ReadStop stop = ReadStop::kNone;
  };

  int local_port_;
  CurrentRequest request_;
};
