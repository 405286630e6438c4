#pragma once

#include <cstdint>
#include <string>

namespace Quillmar::App {

// The version record of a Windows system, as the statistics reports of the
// Windows builds describe it.
struct OsVersionRecord {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t build = 0;
    std::int32_t servicePackMajor = 0;
    std::int32_t servicePackMinor = 0;
    std::int32_t platform = 0;  // 1 older non-NT, 2 NT, 0 unknown
};

// "Windows XP Service Pack 3" and the like, from a version record.
std::string DescribeWindowsVersion(const OsVersionRecord& version);

// The text describing this system, sent with the statistics reports:
// "<kernel name> <release> <machine>" (for example "Linux 6.1.0-18-amd64 x86_64");
// empty when the system cannot be asked.
std::string GetOsDescription();

}  // namespace Quillmar::App
