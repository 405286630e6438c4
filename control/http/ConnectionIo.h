#pragma once
// Waiting, reading and writing on one accepted connection, each bounded by a
// deadline and cut short by the server's stop signal. Writes never raise
// SIGPIPE.

#include "control/http/StopSignal.h"

#include <chrono>
#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace Agent {

using Clock = std::chrono::steady_clock;

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// Waits until the socket is readable (or writable), the deadline passes or
// the stop signal is set.
WaitResult WaitForSocket(int socket, bool forWriting, Clock::time_point deadline, const StopSignal& stop);

// One read of what has arrived: > 0 bytes read, 0 the peer closed, -1 an
// error; waits first as WaitForSocket does (result in *wait).
ssize_t ReceiveSome(int socket, char* buffer, std::size_t size, Clock::time_point deadline, const StopSignal& stop,
                    WaitResult* wait);

// Sends every byte; false when the peer went away, the deadline passed or
// the server stops.
bool SendAll(int socket, std::string_view bytes, Clock::time_point deadline, const StopSignal& stop);

// Ends the sending side once a reply is out and reads what the client still
// sends (at most a few reads and until the deadline), so that the close does
// not reset the connection and throw away the reply before the client has
// read it.
void FinishReply(int socket, Clock::time_point deadline, const StopSignal& stop);

}  // namespace Agent
