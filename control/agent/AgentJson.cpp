/*
 * Builds the report path and the JSON bodies by plain concatenation, so the order of the appends
 * is the order of the members. Text values pass through AppendJsonString, which escapes them;
 * numbers are written by std::to_string and need no escaping.
 */
#include "control/agent/AgentJson.h"

namespace Agent {

std::string ReportPath(std::int32_t processId) { return "/tools/" + std::to_string(processId) + "/status"; }

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // there, compare below 0x20 and be dropped.
            if (static_cast<unsigned char>(c) >= 0x20) out += c;
            break;
        }
    }
    out += '"';
}

std::string FirstReportBody(std::uint16_t controlPort) {
    return "{\"state\":1,\"comminfo\":{\"port\":" + std::to_string(controlPort) + "}}";
}

std::string FinalReportBody(std::int32_t state) { return "{\"state\":" + std::to_string(state) + "}"; }

std::string ProgressBody(std::int64_t downloaded, std::int64_t fileSize, std::string_view statusName,
                         std::uint32_t downloadRate) {
    std::string body = "{\"downloaded\":" + std::to_string(downloaded) + ",\"filesize\":" + std::to_string(fileSize) +
                       ",\"status_string\":";
    // Writes the surrounding quotes itself, which is why the text before it ends at the colon.
    AppendJsonString(body, statusName);
    body += ",\"downloadrate\":" + std::to_string(downloadRate) + "}";
    return body;
}

std::string ErrorBody(std::string_view text, std::int32_t severity) {
    std::string body = "{\"error\":";
    AppendJsonString(body, text);
    body += ",\"errorseverity\":" + std::to_string(severity) + "}";
    return body;
}

}  // namespace Agent
