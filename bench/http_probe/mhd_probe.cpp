// A minimal libmicrohttpd server on 127.0.0.1 with the listener's bounds as far as the library
// takes them, for comparing how it reads and answers requests. Not part of the product build.
//
//   mhd_probe PORT        serves until stdin closes or 600 s pass
//
// Routes, as in the listener's framing test: /api/status ("up\n"), /api/echo (answers the body,
// takes 1 KiB, refuses a larger announced body with 413 before reading it), /smuggled (counted;
// nothing may reach it), /probe/smuggled (the count), /api/stream (three events, chunked).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <microhttpd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr size_t kEchoLimit = 1024;
std::atomic<int> smuggled_calls{0};

// What one request has taken of its body so far.
struct RequestState {
  std::string body;
  bool refused = false;
};

void AddOurHeaders(MHD_Response* response, const char* type) {
  MHD_add_response_header(response, "Content-Type", type);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Content-Security-Policy", "default-src 'self'");
}

MHD_Result Answer(MHD_Connection* connection, unsigned status, const std::string& body, bool close = false) {
  MHD_Response* response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                           MHD_RESPMEM_MUST_COPY);
  AddOurHeaders(response, "text/plain; charset=utf-8");
  if (close) MHD_add_response_header(response, "Connection", "close");
  const MHD_Result result = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return result;
}

// The event stream: three events 50 ms apart, then the end.
ssize_t StreamEvents(void* cls, uint64_t, char* buf, size_t max) {
  int* sent = static_cast<int*>(cls);
  if (*sent >= 3) return MHD_CONTENT_READER_END_OF_STREAM;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string piece = "data: event " + std::to_string(*sent) + "\n\n";
  ++*sent;
  const size_t n = std::min(max, piece.size());
  std::memcpy(buf, piece.data(), n);
  return static_cast<ssize_t>(n);
}

void FreeStreamState(void* cls) { delete static_cast<int*>(cls); }

MHD_Result HandleRequest(void*, MHD_Connection* connection, const char* url, const char* method, const char*,
                         const char* upload_data, size_t* upload_data_size, void** con_cls) {
  const std::string path = url;
  auto* state = static_cast<RequestState*>(*con_cls);
  if (!state) {
    // First call: the head is parsed, no byte of the body has been read.
    state = new RequestState;
    *con_cls = state;
    if (path == "/api/echo") {
      const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
      if (length && std::strtoull(length, nullptr, 10) > kEchoLimit) {
        state->refused = true;
        return Answer(connection, 413, "413 Payload Too Large\n", true);
      }
    }
    return MHD_YES;
  }
  if (*upload_data_size != 0) {
    if (!state->refused) {
      state->body.append(upload_data, *upload_data_size);
      if (state->body.size() > kEchoLimit) {
        state->refused = true;
        *upload_data_size = 0;
        return Answer(connection, 413, "413 Payload Too Large\n", true);
      }
    }
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (state->refused) return MHD_YES;
  if (path == "/api/status") return Answer(connection, 200, "up\n");
  if (path == "/api/echo") return Answer(connection, 200, state->body);
  if (path == "/smuggled") {
    ++smuggled_calls;
    return Answer(connection, 200, "smuggled\n");
  }
  if (path == "/probe/smuggled") return Answer(connection, 200, std::to_string(smuggled_calls.load()));
  if (path == "/api/stream") {
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 256, StreamEvents, new int(0), FreeStreamState);
    AddOurHeaders(response, "text/event-stream");
    const MHD_Result result = MHD_queue_response(connection, 200, response);
    MHD_destroy_response(response);
    return result;
  }
  (void)method;
  return Answer(connection, 404, "404 page not found\n");
}

void RequestEnded(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  delete static_cast<RequestState*>(*con_cls);
  *con_cls = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A thread for each connection, polled with poll() so that more than FD_SETSIZE sockets work.
  const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                         MHD_USE_SUPPRESS_DATE_NO_CLOCK | MHD_USE_ERROR_LOG;
  MHD_Daemon* daemon = MHD_start_daemon(
      flags, port, nullptr, nullptr, HandleRequest, nullptr,
      MHD_OPTION_SOCK_ADDR, &address,
      MHD_OPTION_CONNECTION_LIMIT, 100u,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, 0u,
      MHD_OPTION_CONNECTION_TIMEOUT, 5u,               // seconds without any traffic
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t{48 * 1024},  // the head must fit here
      MHD_OPTION_THREAD_STACK_SIZE, size_t{256 * 1024},
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_NOTIFY_COMPLETED, RequestEnded, nullptr,
      MHD_OPTION_END);
  if (!daemon) {
    std::fprintf(stderr, "mhd_probe: cannot start on port %u\n", port);
    return 1;
  }
  std::printf("mhd_probe: %s on 127.0.0.1:%u\n", MHD_get_version(), port);
  std::fflush(stdout);
  // Stops when stdin closes or after 600 s.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  char c;
  while (std::chrono::steady_clock::now() < until && read(0, &c, 1) > 0) {
  }
  MHD_stop_daemon(daemon);
  return 0;
}
