#pragma once
// A stand-in for the storage service on 127.0.0.1: it records every request
// (head and body, by its Content-Length) and answers each with the status
// line the test chose. It stands in for a service no program on this machine
// provides, and keeps the exact head as it came.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/ScriptedServer.h"

namespace Quillmar::Testing {

class RecordingStorage {
public:
    struct Received {
        std::string head;  // request line and headers, without the empty line
        std::string body;

        std::string RequestLine() const;
        // The value of the header, "" when absent; names compared as written.
        std::string Header(const std::string& name) const;
        // The header names in the order they came.
        std::vector<std::string> HeaderNames() const;
    };

    // Answers with this status line ("HTTP/1.1 200 OK").
    explicit RecordingStorage(std::string statusLine = "HTTP/1.1 200 OK");

    std::uint16_t Port() const { return server_.Port(); }
    std::string Host() const { return "127.0.0.1:" + std::to_string(Port()); }

    // Waits until `count` requests came (at most `limit`); all of them so far.
    std::vector<Received> WaitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::vector<Received> Requests();

private:
    void Serve(ScriptedServer::Connection& connection);

    const std::string statusLine_;
    std::mutex mutex_;
    std::vector<Received> received_;
    ScriptedServer server_;  // last: its thread stops before the rest goes
};

}  // namespace Quillmar::Testing
