#pragma once
// The JSON texts the agent receives, written exactly: no spaces, members in
// a fixed order, whole numbers as plain digits (never in exponent form).
// Strings escape backslash, double quote, backspace, form feed, line feed,
// carriage return and tab; other control characters are dropped, every other
// byte (UTF-8 included) is copied.

#include <cstdint>
#include <string>
#include <string_view>

namespace Agent {

// The media type of every report.
inline constexpr std::string_view kAgentMediaType = "application/com.quillmar.agent.v1+json";

// "/tools/<process id>/status".
std::string ReportPath(std::int32_t processId);

void AppendJsonString(std::string& out, std::string_view text);

// {"state":1,"comminfo":{"port":P}}
std::string FirstReportBody(std::uint16_t controlPort);
// {"state":S}
std::string FinalReportBody(std::int32_t state);
// {"downloaded":D,"filesize":F,"status_string":"N","downloadrate":R}
std::string ProgressBody(std::int64_t downloaded, std::int64_t fileSize, std::string_view statusName,
                         std::uint32_t downloadRate);
// {"error":"T","errorseverity":S}
std::string ErrorBody(std::string_view text, std::int32_t severity);

}  // namespace Agent
