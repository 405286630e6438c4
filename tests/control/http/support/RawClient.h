#pragma once
// A loopback client that sends raw bytes and collects what comes back.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Agent::Testing {

struct Exchange {
    std::string received;
    bool connected = false;
    bool closedByServer = false;  // orderly end of stream seen
    bool reset = false;           // the connection was reset
    std::chrono::milliseconds elapsed{0};
};

struct SendPlan {
    // Sent one after another, with the pause between them.
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
    // Closes the sending side after the last piece.
    bool halfClose = false;
    // Waits this long at most for the server to close.
    std::chrono::milliseconds readLimit{5000};
};

Exchange Talk(std::uint16_t port, const SendPlan& plan);
Exchange Talk(std::uint16_t port, std::string_view bytes);

// A connected socket to the port, or -1.
int ConnectTo(std::uint16_t port);

// A socket listening on 127.0.0.1 at the port (no address reuse), or -1.
int Occupy(std::uint16_t port);

}  // namespace Agent::Testing
