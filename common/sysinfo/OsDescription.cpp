/*
 * Builds readable system descriptions, either from a supplied Windows version record or from uname
 * on the running system.
 */
#include "common/sysinfo/OsDescription.h"

#include <sys/utsname.h>

namespace Quillmar::App {
namespace {

std::string VersionNumbers(const OsVersionRecord& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

}  // namespace

std::string DescribeWindowsVersion(const OsVersionRecord& version) {
    std::string text;
    if (version.major < 5) {
        text = "Windows NT " + VersionNumbers(version);
    } else if (version.major == 5 && version.minor == 0) {
        text = "Windows 2000";
    } else if (version.major == 5 && version.minor == 1) {
        text = "Windows XP";
    } else if (version.major == 5 && version.minor == 2) {
        text = "Windows XP x64";
    } else if (version.major == 6 && version.minor == 0) {
        text = "Windows Vista";
    } else if (version.major == 6 && version.minor == 1) {
        text = "Windows 7";
    } else {
        // Takes every version not named above, so 6.2 becomes "Windows 6.2".
        text = "Windows " + VersionNumbers(version);
    }
    if (version.servicePackMajor > 0) {
        text += " Service Pack " + std::to_string(version.servicePackMajor);
        // The minor number is appended only behind a major one: version 5.1 with service pack 2
        // and minor 1 gives "Windows XP Service Pack 2.1", while major 0 drops the minor
        // altogether.
        if (version.servicePackMinor > 0) text += "." + std::to_string(version.servicePackMinor);
    }
    return text;
}

std::string GetOsDescription() {
    utsname name{};
    if (::uname(&name) != 0) return {};
    return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

}  // namespace Quillmar::App
