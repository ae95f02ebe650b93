/*
 * Answers HTTP requests with what a test has set and keeps a record of each one. Answer picks the
 * reply under state_lock_, where a handler's reply replaces the path's and the path's replaces the
 * 404, then runs the handler, waits and fills the response with the lock released. Long bodies are
 * produced piece by piece while they are sent, and they watch stopping_ so that shutting the
 * server down does not have to wait for them.
 */
#include "support/fake_backoffice.h"

#include <algorithm>
#include <stdexcept>

namespace tidewell {

namespace {

// One thread per connection, joined on shutdown, so that kept-alive connections never wait
// for a pool thread.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(threads_lock_);
    threads_.emplace_back(std::move(fn));
  }
  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(threads_lock_);
      // Taken out under the lock but joined after it is released, since a join lasts as long as
      // its connection does.
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  std::mutex threads_lock_;
  std::vector<std::thread> threads_;
};

}  // namespace

FakeBackoffice::FakeBackoffice() : ServedBackoffice("http") {
  server_.new_task_queue = [] { return new ThreadPerConnection(); };
  // A connection may carry up to 1000 requests, so that a client reusing one is not cut off early
  // and ConnectionCount shows the client's own reuse.
  server_.set_keep_alive_max_count(1000);
  // Comes last because it starts the serving thread, which needs the queue and the limit already
  // set.
  Listen("fake back office");
}

void BackofficeAnswers::SetReply(const std::string& path, Reply reply) {
  std::lock_guard lock(state_lock_);
  replies_[path] = std::move(reply);
}

void BackofficeAnswers::SetHandler(std::function<Reply(const Request&)> handler) {
  std::lock_guard lock(state_lock_);
  handler_ = std::move(handler);
}

std::vector<BackofficeAnswers::Request> BackofficeAnswers::Requests() const {
  std::lock_guard lock(state_lock_);
  return requests_;
}

size_t BackofficeAnswers::ConnectionCount() const {
  std::lock_guard lock(state_lock_);
  return remote_ports_.size();
}

// Runs on the server's threads, several calls at once, so the handler and reply are copied into
// locals under the lock and a test may replace either meanwhile.
void BackofficeAnswers::Answer(const httplib::Request& req, httplib::Response& res) {
  Request seen{req.method, req.target, req.path, req.headers, req.body, req.remote_port};
  Reply reply{404, "not found", "text/plain"};
  std::function<Reply(const Request&)> handler;
  {
    std::lock_guard lock(state_lock_);
    requests_.push_back(seen);
    remote_ports_.insert(req.remote_port);
    handler = handler_;
    if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
  }
  // Called without the lock, so a handler may look at Requests().
  if (handler) reply = handler(seen);
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.headers.emplace(name, value);
  if (reply.endless) {
    res.set_chunked_content_provider(reply.content_type,
                                     [this, head = reply.body, fill = std::string(64 * 1024, reply.pad_byte)](
                                         size_t offset, httplib::DataSink& sink) {
                                       if (stopping_) return false;
                                       // An empty head has to skip this step: writing nothing
                                       // would leave the offset at 0 and the padding would never
                                       // start.
                                       if (offset == 0 && !head.empty()) return sink.write(head.data(), head.size());
                                       return sink.write(fill.data(), fill.size());  // false once the client has gone
                                     });
    return;
  }
  if (reply.padding > 0) {
    // With a body of 10 bytes, padding of 100000 and a tail of 5, the announced length is 100015.
    // Offset 10 sends 65536 bytes of padding, offset 65546 the other 34464, and offset 100010 the
    // tail.
    const size_t total = reply.body.size() + reply.padding + reply.body_tail.size();
    res.set_content_provider(
        total, reply.content_type,
        [this, reply, fill = std::string(64 * 1024, reply.pad_byte)](size_t offset, size_t, httplib::DataSink& sink) {
          if (stopping_) return false;
          const size_t pad_end = reply.body.size() + reply.padding;
          if (offset < reply.body.size()) return sink.write(reply.body.data() + offset, reply.body.size() - offset);
          if (offset < pad_end) return sink.write(fill.data(), std::min(fill.size(), pad_end - offset));
          return sink.write(reply.body_tail.data() + (offset - pad_end), reply.body_tail.size() - (offset - pad_end));
        });
    return;
  }
  if (!reply.cut_after) {
    res.set_content(reply.body, reply.content_type);
    return;
  }
  // For a body of 100 bytes cut after 30, the length announced is 100 and 30 bytes are sent. The
  // cut has no effect on endless or padded replies, which have returned above.
  std::string sent = reply.body.substr(0, *reply.cut_after);
  res.set_content_provider(reply.body.size(), reply.content_type,
                           [sent](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset < sent.size()) sink.write(sent.data() + offset, sent.size() - offset);
                             return false;  // the rest never comes: the connection is dropped
                           });
}

}  // namespace tidewell
