#pragma once
// One request received by the control server, as its handler sees it.

#include "core/net/Net.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Agent {

enum MethodCode : int {
    kMethodOther = 0,
    kMethodGet = 1,
    kMethodPost = 2,
    kMethodPut = 3,
    kMethodDelete = 4,
};

// Orders header names without regard to ASCII case.
struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

bool EqualsNoCase(std::string_view a, std::string_view b);

// What the parser takes out of one request.
struct RequestRecord {
    int method = kMethodOther;
    std::string target;  // as received: path and query
    std::string path;    // the target before the first "?"
    // Query parameters by name in byte order; a later duplicate overwrites.
    std::map<std::string, std::string, std::less<>> parameters;
    // Headers by name, names compared without case; a later duplicate overwrites.
    std::map<std::string, std::string, NoCaseLess> headers;
    std::string body;  // exactly Content-Length bytes
};

class HttpRequest {
public:
    virtual ~HttpRequest() = default;

    // Counts from 1 for each server.
    virtual std::int32_t GetId() const = 0;
    // The value of a query parameter; empty when the name is absent.
    virtual std::string GetParameter(std::string_view name) const = 0;
    // Every query-parameter value followed by "\n", in the order of the names.
    virtual std::string GetParameterValues() const = 0;
    virtual std::string_view GetTarget() const = 0;
    virtual std::string_view GetPath() const = 0;
    virtual std::int32_t GetServerContext() const = 0;
    virtual std::string_view GetBody() const = 0;
    // One line per header: its name, ": ", its value and "\n", in name order.
    virtual std::string GetHeaderText() const = 0;
    // A MethodCode.
    virtual int GetMethod() const = 0;
    virtual Quillmar::Net::SocketAddress GetRemoteAddress() const = 0;
};

// A request built from a parsed record.
class ReceivedRequest : public HttpRequest {
public:
    ReceivedRequest(std::int32_t id, std::int32_t serverContext, const Quillmar::Net::SocketAddress& remote);

    RequestRecord& Record() { return record_; }
    const RequestRecord& Record() const { return record_; }

    std::int32_t GetId() const override { return id_; }
    std::string GetParameter(std::string_view name) const override;
    std::string GetParameterValues() const override;
    std::string_view GetTarget() const override { return record_.target; }
    std::string_view GetPath() const override { return record_.path; }
    std::int32_t GetServerContext() const override { return serverContext_; }
    std::string_view GetBody() const override { return record_.body; }
    std::string GetHeaderText() const override;
    int GetMethod() const override { return record_.method; }
    Quillmar::Net::SocketAddress GetRemoteAddress() const override { return remote_; }

private:
    std::int32_t id_;
    std::int32_t serverContext_;
    Quillmar::Net::SocketAddress remote_;
    RequestRecord record_;
};

}  // namespace Agent
