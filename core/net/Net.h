#pragma once
// IPv4 TCP sockets: the local control server's listener on 127.0.0.1, the
// launcher channel's loopback connection and host-name resolution.
//
// Sockets are plain descriptors (kInvalidSocket when there is none), opened
// close-on-exec. A failure returns false and leaves its code in one
// process-wide network error (GetNetworkError), overwritten by the last
// failure on any thread; the system's own error stays in errno, which
// GetLastError translates for the operation that failed.

#include <netinet/in.h>

#include <cstdint>

namespace Quillmar::Net {

using Socket = int;
inline constexpr Socket kInvalidSocket = -1;

// The 16-byte IPv4 socket address: family, port and address in network
// order, eight bytes of zero.
using SocketAddress = sockaddr_in;
static_assert(sizeof(SocketAddress) == 16);

// Operations whose "would block" TranslateError turns into a code of its own.
inline constexpr std::int32_t kOperationConnect = 7000;
inline constexpr std::int32_t kOperationSend = 7001;
inline constexpr std::int32_t kOperationReceive = 7002;

// Receive or send buffer size arguments: kKeepBufferSize leaves the system's
// size alone, 0 asks for kDefaultBufferSize.
inline constexpr std::int32_t kKeepBufferSize = -1;
inline constexpr std::int32_t kDefaultBufferSize = 16384;

// Most sockets one Select watches in each direction.
inline constexpr int kMaxSelectSockets = 64;

// The last failure code of this module (the socket codes of core/error), 0
// before any failure.
std::int32_t GetNetworkError();
void SetNetworkError(std::int32_t code);

// Process-wide set-up and tear-down of the socket layer. Startup makes a
// write to a connection the peer has closed fail with EPIPE instead of
// ending the process; both always succeed here.
bool Startup();
bool Cleanup();

// A new TCP socket (blocking). A buffer size other than kKeepBufferSize is
// set when it differs from the socket's current size. Failure: 8000.
bool CreateSocket(Socket& out, std::int32_t receiveBufferSize, std::int32_t sendBufferSize);

// Failure: 8002 and 8001.
bool SetBlocking(Socket socket);
bool SetNonBlocking(Socket socket);

// A non-blocking socket listening on the port, of 127.0.0.1 with the loopback
// flag, else of every interface. With the reuse flag the address may be
// reused. Failure closes the socket and sets 8000, 8005, 8001, 8007 or 8008.
bool Listen(std::uint16_t port, Socket& out, bool reuseAddress, int backlog, std::int32_t receiveBufferSize,
            std::int32_t sendBufferSize, bool loopbackOnly);

// Takes one pending connection; false when there is none (a non-blocking
// listener) or accepting failed. The accepted socket is blocking whatever
// the listener's mode. The peer's address goes to *peer when given.
bool Accept(Socket listener, Socket& out, SocketAddress* peer = nullptr);

// Connects to the address (its family is set to AF_INET). True when
// connected. A non-blocking connect still in progress returns false with the
// socket kept in `out` and GetLastError(kOperationConnect) == 9000; wait for
// it with Select for writing. Any other failure closes the socket: 8000,
// 8001 or 8002, or 8009 when the connect itself failed.
bool Connect(SocketAddress& address, Socket& out, std::int32_t receiveBufferSize, std::int32_t sendBufferSize,
             bool blocking);

// Waits until a socket of either list is ready or the time-out (in
// microseconds; 0 or less does not wait) has passed. Each list is an array
// ended by kInvalidSocket, or null; at most kMaxSelectSockets distinct
// sockets of each are watched (repeats are dropped, sockets past the limit
// ignored). Each given array is rewritten with its ready sockets, ended by
// kInvalidSocket. A socket counts as readable when reading it would not
// block (data, end of stream, an error, or a pending connection) and as
// writable when writing would not block (a finished connect, also a failed
// one). True when any socket is ready. With no socket at all it sleeps for
// the time-out and returns false. Any descriptor number works.
bool Select(Socket* readable, Socket* writable, std::int64_t timeoutMicroseconds);

// The system error (errno) seen by an operation: "would block" becomes 9000
// for kOperationConnect (a connect in progress included) and 9001 for the
// transfers; every other value is kept.
std::int32_t TranslateError(std::int32_t systemError, std::int32_t operation);
// TranslateError of the calling thread's errno.
std::int32_t GetLastError(std::int32_t operation);

// Closes the socket in the holder and stores kInvalidSocket there (nothing
// to do for kInvalidSocket). With the hard-close flag the connection is
// reset instead of ended in order. The caller's errno is kept. Always true.
bool CloseSocket(Socket& holder, bool hardClose);

// Resolves the host name (null: this machine's own name) to its IPv4
// addresses, each in a zeroed record with only the address set. `count`
// gives the capacity of `out` and receives the number found. Repeated
// addresses are kept once; the order is shuffled anew on every call, so that
// callers spread over the addresses. False when nothing resolved.
bool ResolveHost(const char* hostName, SocketAddress* out, std::int32_t& count);

// Copies the IPv4 address of the first record ResolveHost gives (of at most
// 64) into the address, leaving its family and port alone. False when
// nothing resolved.
bool ResolveHostAddress(const char* hostName, SocketAddress& address);

}  // namespace Quillmar::Net
