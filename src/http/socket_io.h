#pragma once
// The few socket calls the listener makes itself, on the platform's own sockets.

#include <chrono>
#include <cstddef>
#include <string>

#include <httplib.h>

// Waits until `sock` can be read (or written) or `deadline` passes; false on time-out or error.
bool WaitReadable(socket_t sock, std::chrono::steady_clock::time_point deadline);
bool WaitWritable(socket_t sock, std::chrono::steady_clock::time_point deadline);

// One receive or send; the count, 0 at the peer's end, negative on error. A send never raises
// a signal. With `dont_wait` a receive takes only what has arrived and a send only what the
// socket buffer holds room for.
long ReceiveSome(socket_t sock, char* buffer, size_t size, bool dont_wait = false);
long SendSome(socket_t sock, const char* data, size_t size, bool dont_wait = false);

void ShutdownSending(socket_t sock);
// Both directions, the socket left open: a thread waiting on it wakes up and finds its end.
void ShutdownConnection(socket_t sock);
void CloseSocket(socket_t sock);

// The numeric address and port of this end or the peer's.
void SocketAddress(socket_t sock, bool peer, std::string& ip, int& port);

// Listening sockets: the address may be bound again at once, but not shared with another
// process; accepted connections send small answers without delay.
void SetListenerOptions(socket_t sock);
// A listening socket's queue of connections not yet accepted.
void SetListenBacklog(socket_t sock, int backlog);

// The error of the last failed socket call on this thread (errno on Linux, the Winsock code on
// Windows), cleared before a call whose failure may leave no code behind.
void ClearSocketError();
int LastSocketError();
// A bind to an address this machine does not have, or of a family it does not support.
bool IsAddressUnavailable(int code);
// The system's text for a socket error code.
std::string SocketErrorText(int code);
