#pragma once
// How failure texts are written and reported. A text names the reporting
// function, then the failed step, then usually the subject, joined by " - ":
// "Win32 Read - End of File - name.dat".

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace Quillmar::Error {

inline constexpr std::string_view kTextSeparator = " - ";

// Joins the parts with " - ".
std::string ComposeText(std::initializer_list<std::string_view> parts);

// What every reporting site does: sets the calling thread's last error, pushes
// the text with the source number, and answers false for the caller to return.
bool Report(std::int32_t code, std::string_view text, std::uint32_t source);

}  // namespace Quillmar::Error
