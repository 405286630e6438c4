/*
 * Tests the settings text format on its own and then the store that keeps it in a file. The
 * document tests parse text in memory and look values up by key path and name. The store tests
 * work on a file in a temporary folder, where failures are told apart by errno, so it is cleared
 * before calls that should fail. The last test checks how the environment decides the default
 * file, and puts the variables back afterwards.
 */
#include "platform/registry/SettingsStore.h"

#include "tests/support/TemporaryFolder.h"
#include "tests/support/WholeFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace Quillmar::Platform {
namespace {

constexpr std::string_view kKey = "Software\\Maker\\Product";

// An empty expectation means the line is dropped, so the lookup gives null, while a kept line must
// match in type, number and text.
TEST(SettingsDocumentTest, ReadsStoredForms) {
    struct Case {
        const char* line;
        std::optional<StoredValue> expected;
    };
    // The string with an embedded zero needs its length spelled out, since a plain literal would
    // end at the zero: 4 + 1 + 4 + 2 = 11 bytes. An unknown type keeps its prefix in the text, so
    // that it can be written back unchanged.
    const Case cases[] = {
        {"V=dword:7", StoredValue::Dword(7)},
        {"V=dword:0x10", StoredValue::Dword(16)},
        {"V=dword:4294967295", StoredValue::Dword(0xFFFFFFFFu)},
        {"V=dword:4294967296", std::nullopt},  // does not fit 32 bits: the line is dropped
        {"V=dword:", std::nullopt},
        {"V=dword:-1", std::nullopt},
        {"V=sz:plain text", StoredValue::String("plain text")},
        {"V=sz:", StoredValue::String("")},
        {"V=sz:with\\x00zero\\x0D\\x0A", StoredValue::String(std::string("with\0zero\r\n", 11))},
        {"V=sz:back\\\\slash", StoredValue::String("back\\slash")},
        {"V=sz:bad\\q", std::nullopt},
        {"V=hex:00ff", StoredValue{ValueType::Other, 0, "hex:00ff"}},
        {"V=no type", std::nullopt},
    };
    for (const Case& c : cases) {
        // The lines end in CR LF, so these cases also show that the CR does not become part of a
        // value.
        const auto document = SettingsDocument::Parse("[" + std::string(kKey) + "]\r\n" + c.line + "\r\n");
        const StoredValue* found = document.Find(kKey, "V");
        if (!c.expected) {
            EXPECT_EQ(found, nullptr) << c.line;
        } else {
            ASSERT_NE(found, nullptr) << c.line;
            EXPECT_EQ(*found, *c.expected) << c.line;
        }
    }
}

// The names and strings hold characters that the format itself uses, namely the equals sign, the
// opening bracket and line ends. Written unescaped, they would split a name, start a section or
// break a line.
TEST(SettingsDocumentTest, FormatParsesBackToTheSameValues) {
    SettingsDocument document;
    document.Set(kKey, "Disable Peer-to-Peer", StoredValue::Dword(1));
    document.Set(kKey, "odd=name", StoredValue::String("a=b"));
    document.Set(kKey, "[looks like a section]", StoredValue::String("x"));
    document.Set(kKey, "Line ends", StoredValue::String("one\ntwo\r\n"));
    document.Set("Software\\Maker\\Downloader\\ABC", "Path", StoredValue::String("/srv/game"));

    const auto reread = SettingsDocument::Parse(document.Format());
    // Four of the values share one key, so five values make two keys. The count also catches a
    // name that was read back as a section.
    ASSERT_EQ(reread.Keys().size(), 2u);
    for (const SettingsKey& key : document.Keys()) {
        for (const NamedValue& value : key.values) {
            const StoredValue* found = reread.Find(key.path, value.name);
            ASSERT_NE(found, nullptr) << value.name;
            EXPECT_EQ(*found, value.value) << value.name;
        }
    }
}

// Both lines name the same value once case is ignored, so the lookup must give 1 from the first
// line and not 2 from the second.
TEST(SettingsDocumentTest, NamesAndPathsIgnoreLetterCaseAndFirstValueWins) {
    const auto document = SettingsDocument::Parse("[SOFTWARE\\maker\\PRODUCT]\nLogging=dword:1\nlogging=dword:2\n");
    const StoredValue* found = document.Find(kKey, "LOGGING");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->number, 1u);
    EXPECT_EQ(SettingsDocument::Parse("Logging=dword:1\n").Keys().size(), 0u);  // outside a section
}

// "A\BC" begins with the text "A\B" but is its sibling, not its child. A bare prefix comparison
// would wrongly give "A\B" a subkey there.
TEST(SettingsDocumentTest, SubkeysArePrefixesAtASeparator) {
    const auto document = SettingsDocument::Parse("[A\\B\\C]\nx=dword:1\n[A\\BC]\ny=dword:1\n");
    EXPECT_TRUE(document.HasSubkeys("A\\B"));
    EXPECT_TRUE(document.HasKey("A\\B"));  // exists as the parent of A\B\C
    EXPECT_FALSE(document.HasSubkeys("A\\BC"));
    EXPECT_FALSE(document.HasSubkeys("A\\B\\C"));
    EXPECT_FALSE(document.HasKey("A\\D"));
}

class SettingsStoreTest : public testing::Test {
protected:
    Testing::TemporaryFolder folder_;
    // Initialised from folder_, so it must stay declared after it. The "nested" folder is not made
    // here: a first write has to cope with its absence.
    SettingsStore store_{folder_.Path() / "nested" / "registry.ini"};
};

// The first read finds no file, the second finds the file and key but not the value; callers get
// ENOENT for both.
TEST_F(SettingsStoreTest, MissingFileOrValueIsNotFound) {
    errno = 0;
    EXPECT_FALSE(store_.Read(kKey, "Logging"));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(store_.Write(kKey, "Other", StoredValue::Dword(3)));
    errno = 0;
    EXPECT_FALSE(store_.Read(kKey, "Logging"));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SettingsStoreTest, WritesReplaceAndPersist) {
    ASSERT_TRUE(store_.Write(kKey, "Logging", StoredValue::Dword(1)));
    ASSERT_TRUE(store_.Write(kKey, "Server", StoredValue::String("http://127.0.0.1:1")));
    // Differs from the first name in case alone, so it replaces that value. The file text below
    // shows that the first spelling and the position are kept.
    ASSERT_TRUE(store_.Write(kKey, "logging", StoredValue::Dword(0)));
    EXPECT_EQ(store_.Read(kKey, "Logging"), StoredValue::Dword(0));
    EXPECT_EQ(store_.Read(kKey, "Server"), StoredValue::String("http://127.0.0.1:1"));
    EXPECT_EQ(Testing::ReadWholeFile(store_.File()),
              "[Software\\Maker\\Product]\nLogging=dword:0\nServer=sz:http://127.0.0.1:1\n\n");
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(store_.File().parent_path()))
        ++entries;
    EXPECT_EQ(entries, 2);  // the store and its lock file
}

// Types the store does not interpret must pass through its rewrites as raw text. Of the two CRs
// after "x:", one belongs to the line end and the other to the value; two writes follow because a
// CR lost per rewrite could otherwise go unnoticed.
TEST_F(SettingsStoreTest, UnknownTypesSurviveARewrite) {
    // The file is put there by hand before any write, and an ofstream does not create missing
    // folders.
    std::filesystem::create_directories(store_.File().parent_path());
    std::ofstream(store_.File()) << "[" << kKey << "]\nBlob=hex:01020304\nPath=expand:C:\\x\\%y%\n"
                                 << "Ends=x:\r\r\n";
    ASSERT_TRUE(store_.Write(kKey, "Logging", StoredValue::Dword(1)));
    ASSERT_TRUE(store_.Write(kKey, "Logging", StoredValue::Dword(2)));
    EXPECT_EQ(store_.Read(kKey, "Ends")->text, "x:\r") << "one rewrite after another keeps the raw text";
    const auto blob = store_.Read(kKey, "Blob");
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->type, ValueType::Other);
    EXPECT_EQ(blob->text, "hex:01020304");
    EXPECT_EQ(store_.Read(kKey, "Path")->text, "expand:C:\\x\\%y%");
}

// A parent can go only after its child: the first attempt fails with ENOTEMPTY and must leave the
// child in place, as the next deletion shows. Deleting the parent a second time gives ENOENT.
TEST_F(SettingsStoreTest, DeleteRefusesKeysWithSubkeys) {
    ASSERT_TRUE(store_.Write("A\\Parent", "v", StoredValue::Dword(1)));
    ASSERT_TRUE(store_.Write("A\\Parent\\Child", "v", StoredValue::Dword(2)));
    errno = 0;
    EXPECT_FALSE(store_.DeleteKey("A\\Parent"));
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_TRUE(store_.DeleteKey("A\\Parent\\Child"));
    EXPECT_FALSE(store_.KeyExists("A\\Parent\\Child"));
    EXPECT_TRUE(store_.DeleteKey("A\\Parent"));
    errno = 0;
    EXPECT_FALSE(store_.DeleteKey("A\\Parent"));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SettingsStoreTest, RefusesKeyPathsThatBreakTheLineForm) {
    // A key path is written as one bracketed line, so a line end within it would split the section
    // header.
    for (const char* path : {"", "A\nB", "A\rB"}) {
        errno = 0;
        EXPECT_FALSE(store_.Write(path, "v", StoredValue::Dword(1))) << path;
        EXPECT_EQ(errno, EINVAL);
    }
}

// Four processes write 25 differently named values each into the same key. If two of them rewrote
// the file from the same old contents, one update would be lost, and one of the 100 reads at the
// end would miss its value.
TEST_F(SettingsStoreTest, ConcurrentWritersKeepEveryValue) {
    constexpr int kWriters = 4;
    constexpr int kValuesEach = 25;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            // The write stands before "&& ok" so that it still runs after an earlier failure.
            for (int i = 0; i < kValuesEach; ++i)
                ok = store_.Write(kKey, "w" + std::to_string(writer) + "-" + std::to_string(i),
                                  StoredValue::Dword(std::uint32_t(i))) &&
                     ok;
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    // All writers must have ended before the values are read; a failed write shows as a nonzero
    // exit status.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int writer = 0; writer < kWriters; ++writer)
        for (int i = 0; i < kValuesEach; ++i)
            EXPECT_EQ(store_.Read(kKey, "w" + std::to_string(writer) + "-" + std::to_string(i)),
                      StoredValue::Dword(std::uint32_t(i)));
}

TEST(SettingsStoreLocationTest, FollowsXdgConfigHome) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // A relative XDG_CONFIG_HOME counts as unset and falls back to .config under the home folder.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/Quillmar Entertainment/registry.ini"},
        {nullptr, "/home/u", "/home/u/.config/Quillmar Entertainment/registry.ini"},
        {"relative/cfg", "/home/u", "/home/u/.config/Quillmar Entertainment/registry.ini"},
    };
    // The values are copied because setenv may invalidate what getenv returned; afterwards the
    // pointer serves only to tell unset from empty.
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string xdgBackup = savedXdg ? savedXdg : "";
    const std::string homeBackup = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        if (c.xdg)
            ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("HOME", c.home, 1);
        EXPECT_EQ(SettingsStore::DefaultFile(), c.expected);
    }
    if (savedXdg)
        ::setenv("XDG_CONFIG_HOME", xdgBackup.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", homeBackup.c_str(), 1);
}

}  // namespace
}  // namespace Quillmar::Platform
