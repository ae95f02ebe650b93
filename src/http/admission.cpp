#include "http/admission.h"

#include <string>
#include <system_error>
#include <thread>

#include "http/answer_writer.h"
#include "http/status_texts.h"

namespace tidewell {

bool StartDetachedThread(const std::function<void()>& task) {
  try {
    std::thread(task).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void RefuseBusy(SocketHandle sock) {
  const std::string answer = PlainRefusal(503, RefusalText(503));
  (void)SendSome(sock, answer.data(), answer.size(), true);  // a peer that takes none of it gets none
  ShutdownSending(sock);
  char sink[1024];
  for (int i = 0; i < 16 && ReceiveSome(sock, sink, sizeof sink, true) > 0; ++i) {}
  CloseSocket(sock);
}

}  // namespace tidewell
