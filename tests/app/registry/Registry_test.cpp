/*
 * Checks the settings kept in registry.ini: typed reads and writes, the downloader's own values
 * with their defaults, and the remembered install folder of a download. Most tests write a raw
 * stored line into a temporary store and then read it through the function under test, which shows
 * how values in unexpected forms are treated. Reads report success separately from the value, so
 * each case starts from a known default and checks both.
 */
#include "app/registry/InstallPathEntry.h"
#include "app/registry/Registry.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Quillmar::App {
namespace {

using Platform::SettingsStore;
using Platform::StoredValue;

class RegistryTest : public testing::Test {
protected:
    // Puts one value into the store in its stored form, as another program may have.
    void StoreLine(std::string_view subkey, std::string_view line) {
        // Opening the stream empties the file, so each call replaces the whole store and no value
        // lingers from the case before. The line may itself hold several values split by line
        // ends.
        std::ofstream(store_.File()) << "[" << kRegistryRoot << subkey << "]\n" << line << "\n";
    }

    // Declared before the store, whose path is built from it, and therefore also destroyed after
    // it.
    Quillmar::Testing::TemporaryFolder folder_;
    SettingsStore store_{folder_ / "registry.ini"};
};

// Text is read as C reads integers: blanks are skipped, 0x means hexadecimal, a leading 0 octal,
// and reading stops at the first character that does not fit. Text without digits gives 0 rather
// than the default, -1 wraps to the largest value and numbers too big stop there.
TEST_F(RegistryTest, NumbersFromEveryStoredForm) {
    struct Case {
        const char* line;
        bool found;
        std::uint32_t expected;  // the caller's default is 77
    };
    const Case cases[] = {
        {"V=dword:5", true, 5},
        {"V=sz:1", true, 1},
        {"V=sz:0x10", true, 16},
        {"V=sz:010", true, 8},
        {"V=sz:  42 apples", true, 42},
        {"V=sz:apples", true, 0},
        {"V=sz:", true, 0},
        {"V=sz:-1", true, 0xFFFFFFFFu},
        {"V=sz:99999999999", true, 0xFFFFFFFFu},
        {"V=sz:7\\x00", true, 7},
        {"V=hex:0102", true, 77},  // unknown type: output unchanged, still a success
        {"Other=dword:5", false, 77},
    };
    for (const Case& c : cases) {
        StoreLine(kDownloaderSubkey, c.line);
        // Set afresh for every case, so an untouched output shows as 77.
        std::uint32_t value = 77;
        EXPECT_EQ(RegistryReadDword(kDownloaderSubkey, "V", value, store_), c.found) << c.line;
        EXPECT_EQ(value, c.expected) << c.line;
    }
}

// Text ends at its first zero, and a number is returned as decimal text. The capacity includes the
// terminator: "abcd" needs 5 and fits, "abcde" needs 6 and is refused whole instead of being cut.
TEST_F(RegistryTest, TextsFromEveryStoredForm) {
    struct Case {
        const char* line;
        std::size_t capacity;
        bool found;
        const char* expected;  // the caller's default is "default"
    };
    const Case cases[] = {
        {"V=sz:/srv/games", kRegistryTextCapacity, true, "/srv/games"},
        {"V=sz:/srv/games\\x00", kRegistryTextCapacity, true, "/srv/games"},
        {"V=sz:ab\\x00cd", kRegistryTextCapacity, true, "ab"},
        {"V=dword:4294967295", kRegistryTextCapacity, true, "4294967295"},
        {"V=hex:00", kRegistryTextCapacity, true, "default"},
        {"V=sz:abcd", 5, true, "abcd"},
        {"V=sz:abcde", 5, false, "default"},  // does not fit with its terminator
        {"W=sz:x", kRegistryTextCapacity, false, "default"},
    };
    for (const Case& c : cases) {
        StoreLine(kDownloaderSubkey, c.line);
        std::string text = "default";
        EXPECT_EQ(RegistryReadString(kDownloaderSubkey, "V", text, c.capacity, store_), c.found) << c.line;
        EXPECT_EQ(text, c.expected) << c.line;
    }
}

// The peer-to-peer value is stored as a disabling flag, so 1 turns the feature off and absence
// leaves it on. Full speed needs exactly 1, which is why 2 leaves it off. The background setting
// passes any number through and keeps the caller's value when none is stored.
TEST_F(RegistryTest, WrappersKeepTheirDefaults) {
    struct Case {
        const char* line;
        bool p2pEnabled;
        bool fullSpeed;
        std::uint32_t backgroundSetting;  // starts as 1
    };
    const Case cases[] = {
        {"", true, false, 1},
        {"Disable Peer-to-Peer=sz:1", false, false, 1},
        {"Disable Peer-to-Peer=dword:0", true, false, 1},
        {"Full Speed Background Download=dword:1", true, true, 1},
        {"Full Speed Background Download=dword:2", true, false, 1},
        {"Background Download Setting=dword:2", true, false, 2},
    };
    for (const Case& c : cases) {
        StoreLine(kDownloaderSubkey, c.line);
        EXPECT_EQ(ReadP2PEnabled(store_), c.p2pEnabled) << c.line;
        EXPECT_EQ(ReadFullSpeedBackground(store_), c.fullSpeed) << c.line;
        std::uint32_t setting = 1;
        ReadBackgroundDownloadSetting(setting, store_);
        EXPECT_EQ(setting, c.backgroundSetting) << c.line;
    }
}

TEST_F(RegistryTest, WriteReadAndDelete) {
    ASSERT_TRUE(RegistryWriteDword(kDownloaderSubkey, kLoggingValue, 1, store_));
    ASSERT_TRUE(RegistryWriteString(kDownloaderSubkey, kBackgroundTorrentServerValue, "http://127.0.0.1:9", store_));
    std::uint32_t logging = 0;
    EXPECT_TRUE(RegistryReadDword(kDownloaderSubkey, kLoggingValue, logging, store_));
    EXPECT_EQ(logging, 1u);
    std::string server;
    EXPECT_TRUE(
        RegistryReadString(kDownloaderSubkey, kBackgroundTorrentServerValue, server, kRegistryTextCapacity, store_));
    EXPECT_EQ(server, "http://127.0.0.1:9");
    // Reads past the helpers with the path written out, pinning down the key and value names that
    // are really stored, as well as the number type.
    EXPECT_EQ(store_.Read("Software\\Quillmar Entertainment\\Quillmar Downloader", "Logging"), StoredValue::Dword(1));

    EXPECT_TRUE(RegistryDeleteKey(kDownloaderSubkey, store_));
    EXPECT_FALSE(RegistryReadDword(kDownloaderSubkey, kLoggingValue, logging, store_));
    // Deleting a key that is already gone reports failure.
    EXPECT_FALSE(RegistryDeleteKey(kDownloaderSubkey, store_));
}

TEST_F(RegistryTest, KeyPathLengthIsCheckedNotCut) {
    // Sized so that root and subkey together come to exactly the maximum; one character more must
    // be refused.
    const std::string fits(kMaxRegistryKeyPath - kRegistryRoot.size(), 'k');
    EXPECT_EQ(RegistryKeyPath(fits)->size(), kMaxRegistryKeyPath);
    const std::string tooLong = fits + "k";
    EXPECT_FALSE(RegistryKeyPath(tooLong));
    // Cleared first, so the code checked below can only come from this write.
    errno = 0;
    EXPECT_FALSE(RegistryWriteDword(tooLong, "v", 1, store_));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(RegistryTest, CurrentUserStoreFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because the pointer from getenv may no longer hold the old text once setenv has run.
    const std::string backup = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", folder_.Text().c_str(), 1);
    // Without a store argument the current user's store is used, which has to be located from the
    // variable just set. The checks up to the restore are EXPECTs, since an ASSERT could return
    // early and leave the variable changed for later tests.
    EXPECT_TRUE(RegistryWriteDword(kDownloaderSubkey, kLoggingValue, 3));
    std::uint32_t logging = 0;
    EXPECT_TRUE(RegistryReadDword(kDownloaderSubkey, kLoggingValue, logging));
    EXPECT_EQ(logging, 3u);
    EXPECT_TRUE(std::filesystem::exists(folder_ / "Quillmar Entertainment" / "registry.ini"));
    // A variable that was not set is removed again, as an empty one is not the same thing.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", backup.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

constexpr std::array<std::uint8_t, 20> kInfoHash = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC,
                                                    0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x00, 0x0F, 0xF0, 0xFF};

TEST_F(RegistryTest, InstallPathKeyIsTheUpperCaseInfoHash) {
    // Two digits for each of the 20 bytes; a byte below 0x10 keeps its leading zero, as 0x0F does
    // in "0F".
    EXPECT_EQ(InstallPathSubkey(kInfoHash), "Downloader\\0123456789ABCDEFFEDCBA9876543210000FF0FF");
}

TEST_F(RegistryTest, RememberedDestination) {
    const auto entry = InstallPathEntry::ForInfoHash(kInfoHash, store_);
    const std::string existing = (folder_ / "games").string();
    std::filesystem::create_directory(existing);
    std::string folder = "unchanged";
    // With nothing stored the output stays as it was, which differs from the unusable paths below.
    EXPECT_FALSE(entry.ReadPath(folder));
    EXPECT_EQ(folder, "unchanged");

    struct Case {
        std::string stored;
        bool usable;
    };
    // Just one missing level is accepted: "not-yet-made" sits directly in an existing folder,
    // while the parent of "gone/deeper" is itself missing. Relative paths are refused.
    const Case cases[] = {
        {existing, true},
        {existing + "/not-yet-made", true},  // the folder above it is usable
        {existing + "/gone/deeper", false},
        {"relative-name", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(entry.WritePath(c.stored));
        EXPECT_EQ(entry.ReadPath(folder), c.usable) << c.stored;
        // The stored text is handed over even when the result is false, so a caller can still show
        // a folder that cannot be used.
        EXPECT_EQ(folder, c.stored);
    }

    // A value written by another program with its terminating zero reads the same.
    std::ofstream(store_.File()) << "[" << kRegistryRoot << entry.Subkey() << "]\nPath=sz:" << existing << "\\x00\n";
    EXPECT_TRUE(entry.ReadPath(folder));
    EXPECT_EQ(folder, existing);

    EXPECT_TRUE(entry.Delete());
    EXPECT_FALSE(entry.ReadPath(folder));
}

TEST_F(RegistryTest, RememberedDestinationTheUserMayNotWrite) {
    const auto entry = InstallPathEntry::ForInfoHash(kInfoHash, store_);
    // Opened to other users, because the child below must be able to reach both the locked folder
    // and the store.
    ASSERT_EQ(::chmod(folder_.Text().c_str(), 0755), 0);
    const std::filesystem::path locked = folder_ / "locked";
    std::filesystem::create_directory(locked);
    // Readable and enterable but not writable, even for its owner.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    ASSERT_TRUE(entry.WritePath(locked.string()));
    // The child reads the store after changing user, so the file has to be readable for everyone.
    ASSERT_EQ(::chmod(store_.File().c_str(), 0644), 0);

    // Root passes every permission check: ask as an unprivileged user.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group goes first: once the user is no longer root, changing the group would be
        // refused. Exit code 2 marks that dropping the rights failed, apart from 1 for a folder
        // wrongly reported as usable.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        std::string folder;
        ::_exit(entry.ReadPath(folder) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A failed expectation in the child would not reach this process, so its exit code carries the
    // result.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Commas, blanks and tabs separate the listen addresses, and unusable entries are dropped one by
// one. If none remain, the default of all IPv4 and IPv6 addresses applies. For the two switches
// any number but 0 means on, in text form too, and an absent value leaves them on.
TEST_F(RegistryTest, NetworkReachFromStoredValues) {
    using Addresses = std::vector<std::string>;
    const Addresses everywhere = {"0.0.0.0", "[::]"};
    struct Case {
        const char* lines;
        Addresses addresses;
        bool portMapping;
        bool localDiscovery;
    };
    const Case cases[] = {
        {"", everywhere, true, true},
        {"Listen Addresses=sz:127.0.0.1\nPort Mapping=dword:0\nLocal Discovery=dword:0", {"127.0.0.1"}, false, false},
        {"Listen Addresses=sz:127.0.0.1, [::1]\tlo", {"127.0.0.1", "[::1]"}, true, true},
        // Entries the session would misread (a port, an unbracketed IPv6
        // address, a list separator of its own) are left out.
        {"Listen Addresses=sz:127.0.0.1:80,::1,10.0.0.1;x,10.0.0.2", {"10.0.0.2"}, true, true},
        {"Listen Addresses=sz:localhost,[::1", everywhere, true, true},
        {"Listen Addresses=sz:", everywhere, true, true},
        {"Port Mapping=sz:1\nLocal Discovery=dword:7", everywhere, true, true},
        {"Port Mapping=sz:0\nLocal Discovery=dword:1", everywhere, false, true},
    };
    for (const Case& c : cases) {
        StoreLine(kDownloaderSubkey, c.lines);
        const NetworkReach reach = ReadNetworkReach(store_);
        EXPECT_EQ(reach.listenAddresses, c.addresses) << c.lines;
        EXPECT_EQ(reach.portMapping, c.portMapping) << c.lines;
        EXPECT_EQ(reach.localDiscovery, c.localDiscovery) << c.lines;
    }
}

// The statistics storage is named only by stored values; empty without them.
TEST_F(RegistryTest, StatisticsStorageFromStoredValues) {
    StoreLine(kDownloaderSubkey, "");
    const StatisticsStorage none = ReadStatisticsStorage(store_);
    // Joined, so one comparison shows that all three are empty.
    EXPECT_EQ(none.bucket + none.accessKeyId + none.secretKey, "");

    StoreLine(kDownloaderSubkey,
              "Statistics Bucket=sz:reports\nStatistics Access Key=sz:AKID\nStatistics Secret Key=sz:s/e+c=");
    const StatisticsStorage set = ReadStatisticsStorage(store_);
    EXPECT_EQ(set.bucket, "reports");
    EXPECT_EQ(set.accessKeyId, "AKID");
    // The secret itself ends in an equals sign, so only the first one on a line may divide name
    // from value.
    EXPECT_EQ(set.secretKey, "s/e+c=");
}

}  // namespace
}  // namespace Quillmar::App
