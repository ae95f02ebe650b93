// A minimal civetweb server on 127.0.0.1 with the listener's bounds as far as the library takes
// them, for comparing how it reads and answers requests. Not part of the product build.
//
//   civetweb_probe PORT   serves until stdin closes or 600 s pass
//
// Same routes as mhd_probe: /api/status, /api/echo (1 KiB, 413 before reading a larger
// announced body), /smuggled, /probe/smuggled, /api/stream.

#include <civetweb.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr long long kEchoLimit = 1024;
std::atomic<int> smuggled_calls{0};

void SendOurHead(mg_connection* conn, int status, const char* type, long long length, bool close) {
  mg_response_header_start(conn, status);
  mg_response_header_add(conn, "Content-Type", type, -1);
  mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
  mg_response_header_add(conn, "X-Frame-Options", "DENY", -1);
  mg_response_header_add(conn, "Content-Security-Policy", "default-src 'self'", -1);
  if (length >= 0) {
    mg_response_header_add(conn, "Content-Length", std::to_string(length).c_str(), -1);
  } else {
    mg_response_header_add(conn, "Transfer-Encoding", "chunked", -1);
  }
  if (close) mg_response_header_add(conn, "Connection", "close", -1);
  mg_response_header_send(conn);
}

int Answer(mg_connection* conn, int status, const std::string& body, bool close = false) {
  SendOurHead(conn, status, "text/plain; charset=utf-8", static_cast<long long>(body.size()), close);
  mg_write(conn, body.data(), body.size());
  return status;
}

int HandleRequest(mg_connection* conn, void*) {
  const mg_request_info* info = mg_get_request_info(conn);
  const std::string path = info->local_uri ? info->local_uri : "";
  if (path == "/api/echo") {
    // The head is parsed and no byte of the body read: refuse a larger announced body now.
    if (info->content_length > kEchoLimit) return Answer(conn, 413, "413 Payload Too Large\n", true);
    std::string body;
    char buf[512];
    while (true) {
      const int n = mg_read(conn, buf, sizeof buf);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
      if (static_cast<long long>(body.size()) > kEchoLimit) return Answer(conn, 413, "413 Payload Too Large\n", true);
    }
    return Answer(conn, 200, body);
  }
  if (path == "/api/status") return Answer(conn, 200, "up\n");
  if (path == "/smuggled") {
    ++smuggled_calls;
    return Answer(conn, 200, "smuggled\n");
  }
  if (path == "/probe/smuggled") return Answer(conn, 200, std::to_string(smuggled_calls.load()));
  if (path == "/api/stream") {
    SendOurHead(conn, 200, "text/event-stream", -1, false);
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::string piece = "data: event " + std::to_string(i) + "\n\n";
      if (mg_send_chunk(conn, piece.data(), static_cast<unsigned>(piece.size())) < 0) break;
    }
    mg_send_chunk(conn, "", 0);
    return 200;
  }
  return Answer(conn, 404, "404 page not found\n");
}

int LogMessage(const mg_connection*, const char* message) {
  std::fprintf(stderr, "civetweb: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string ports = std::string("127.0.0.1:") + argv[1];
  mg_init_library(0);
  const char* options[] = {
      "listening_ports", ports.c_str(),
      "num_threads", "100",             // the pool: at most 100 connections served at once
      "connection_queue", "20",         // accepted sockets waiting for a worker
      "listen_backlog", "200",
      "request_timeout_ms", "10000",    // per read/write wait, not for the whole request
      "keep_alive_timeout_ms", "5000",
      "enable_keep_alive", "yes",
      "max_request_size", "32768",      // the head
      "linger_timeout_ms", "2000",
      nullptr};
  mg_callbacks callbacks{};
  callbacks.log_message = LogMessage;
  mg_context* ctx = mg_start(&callbacks, nullptr, options);
  if (!ctx) {
    std::fprintf(stderr, "civetweb_probe: cannot start on %s\n", ports.c_str());
    return 1;
  }
  mg_set_request_handler(ctx, "/", HandleRequest, nullptr);
  std::printf("civetweb_probe: %s on %s\n", mg_version(), ports.c_str());
  std::fflush(stdout);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  char c;
  while (std::chrono::steady_clock::now() < until && read(0, &c, 1) > 0) {
  }
  mg_stop(ctx);
  mg_exit_library();
  return 0;
}
