#include "http/admission.h"

#include <string>
#include <system_error>
#include <thread>

#include "http/answer_writer.h"
#include "http/status_texts.h"

namespace tidewell {

std::optional<std::thread> StartThread(std::function<void()> task) {
  try {
    return std::thread(std::move(task));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void RefuseBusy(OwnedSocket sock) {
  const std::string answer = PlainRefusal(503, RefusalText(503));
  (void)SendSome(sock.Get(), answer.data(), answer.size(), true);  // a peer that takes none of it gets none
  ShutdownSending(sock.Get());
  char sink[1024];
  for (int i = 0; i < 16 && ReceiveSome(sock.Get(), sink, sizeof sink, true) > 0; ++i) {}
}

}  // namespace tidewell
