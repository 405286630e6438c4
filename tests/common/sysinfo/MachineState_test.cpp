/*
 * Checks folder permissions against a real folder and the network state against invented interface
 * lists. Permission checks run in a forked child without root rights, whose exit status carries
 * the result back. The network rules are tested through functions that take the interface list as
 * an argument, so they do not depend on the machine; one last test asks the machine itself.
 */
#include "common/sysinfo/FolderAccess.h"
#include "common/sysinfo/NetworkInfo.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Quillmar::App {
namespace {

// Runs the check in a child process; as root the child first becomes an
// unprivileged user, since root passes every permission check.
template <typename Check>
bool InUnprivilegedChild(Check check) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group has to go first, since after setuid the process may no longer change it. Exit
        // status 2 marks a failed change, and _exit keeps the child from running the exit handlers
        // and flushing the buffers it copied from the test program.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal counts as a failed check, as do a failed fork and a failed wait.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FolderAccessTest, RightsOnAReadOnlyFolder) {
    const Quillmar::Testing::TemporaryFolder temporary;
    const std::string& folder = temporary.Text();
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

    struct Case {
        unsigned rights;
        bool expected;
    };
    // The folder has mode 0555, so requests that include writing fail. 15 is cut to 7 and fails
    // for that reason, while 8 is cut to 0.
    const Case cases[] = {
        {kFolderRead, true}, {kFolderRead | kFolderExecute, true}, {kFolderWrite, false}, {7, false},
        {15, false},  // only the three low bits count
        {8, true},    // no right asked for: the folder exists
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(InUnprivilegedChild([&] { return HasFolderAccess(folder, c.rights) == c.expected; }))
            << "rights " << c.rights;
    }
    EXPECT_FALSE(HasFolderAccess(folder + "/missing", kFolderRead));
    EXPECT_FALSE(HasFolderAccess("", kFolderRead));

    // Owner write permission is the one thing added, and the full request 7 now succeeds.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_TRUE(HasFolderAccess(folder, 7));
}

InterfaceAddress Address(bool up, bool running, bool loopback, int family, const char* text) {
    return {up, running, loopback, family, text};
}

TEST(NetworkInfoTest, OfflineAndLocalAddressFromInterfaces) {
    struct Case {
        const char* what;
        std::vector<InterfaceAddress> addresses;
        bool offline;
        const char* localIpv4;
    };
    // The two answers follow different rules: an interface that is up but not running still lends
    // its address while the machine counts as offline, and IPv6 alone means online with no IPv4
    // address to show.
    const Case cases[] = {
        {"nothing", {}, true, "0.0.0.0"},
        {"loopback only", {Address(true, true, true, AF_INET, "127.0.0.1")}, true, "0.0.0.0"},
        {"interface down", {Address(false, false, false, AF_INET, "10.0.0.2")}, true, "0.0.0.0"},
        {"up but not running", {Address(true, false, false, AF_INET, "10.0.0.2")}, true, "10.0.0.2"},
        {"link-layer entry only", {Address(true, true, false, AF_PACKET, "")}, true, "0.0.0.0"},
        {"IPv6 only", {Address(true, true, false, AF_INET6, "fe80::1")}, false, "0.0.0.0"},
        {"first IPv4 after loopback",
         {Address(true, true, true, AF_INET, "127.0.0.1"), Address(true, true, false, AF_INET6, "fe80::1"),
          Address(true, true, false, AF_INET, "192.168.1.5"), Address(true, true, false, AF_INET, "10.0.0.9")},
         false,
         "192.168.1.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOfflineWith(c.addresses), c.offline) << c.what;
        EXPECT_EQ(LocalIpv4With(c.addresses), c.localIpv4) << c.what;
    }
}

TEST(NetworkInfoTest, LocalAddressIsDottedIpv4) {
    const std::string text = GetLocalIpAddress();
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &parsed), 1) << text;
    EXPECT_NE(text, "127.0.0.1");
}

}  // namespace
}  // namespace Quillmar::App
