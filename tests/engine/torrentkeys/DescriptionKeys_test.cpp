/*
 * Builds small torrent descriptions as bencoded bytes, hands them to ParseDownloadDescription and
 * compares the keys, announce addresses, web seeds or start error that come back. MakeDescription
 * supplies one valid two-file description and applies an edit to it, so a case states only what
 * differs. Parse is the route for descriptions expected to succeed; refusals call the parser
 * directly to look at the error and log text. The last three tests check the path, UTF-8 and URL
 * helpers on plain strings, without a description.
 */
#include "engine/torrentkeys/ContainedPath.h"
#include "engine/torrentkeys/DownloadDescription.h"
#include "engine/torrentkeys/TextEncoding.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

namespace Quillmar::Engine {
namespace {

using Entry = lt::entry;

// The explicit list_type keeps a one-item list a list; passing the braces straight to Entry could
// pick another constructor.
Entry List(std::initializer_list<Entry> items) { return Entry(Entry::list_type(items)); }

// The path is a list of folder names ending in the file name, as the torrent format stores it:
// {"Data", "a.bin"} is the file Data/a.bin. Elements are entries rather than strings, so a case
// can pass a string with an embedded zero byte.
Entry FileEntry(std::int64_t length, std::initializer_list<Entry> path) {
    Entry file(Entry::dictionary_t);
    file["length"] = length;
    file["path"] = List(path);
    return file;
}

// A valid two-file description; `change` edits it before it is encoded.
std::vector<char> MakeDescription(const std::function<void(Entry&)>& change = {}) {
    Entry root(Entry::dictionary_t);
    root["announce"] = "http://127.0.0.1:1/announce";
    Entry& info = root["info"];
    info["name"] = "Game";
    info["piece length"] = 16384;
    // The format wants one 20-byte SHA-1 hash per piece. The files hold 1000 + 2000 = 3000 bytes,
    // which fit in one piece of 16384, so one hash is enough; sizes adding up to more than 16384
    // would need a longer string.
    info["pieces"] = std::string(20, 'h');
    info["files"] = List({FileEntry(1000, {"Data", "a.bin"}), FileEntry(2000, {"b.bin"})});
    // The edit runs last and on the whole root, so it can replace or erase anything set above. An
    // empty function tests false and is skipped; calling it would throw.
    if (change) change(root);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), root);
    return bytes;
}

// For descriptions that must be accepted. A fatal assertion cannot be used in a function that
// returns a value, so a refusal is only recorded here and the caller still gets the pointer, which
// may be null: callers assert it before they dereference it.
std::unique_ptr<DownloadDescription> Parse(const std::vector<char>& bytes) {
    DescriptionParse parse = ParseDownloadDescription(bytes);
    EXPECT_EQ(parse.startError, 0) << parse.logText;
    return std::move(parse.description);
}

// Returns a reference into the root, so an assignment through it edits the description itself. It
// needs a non-empty "files" list; front() on an empty one is undefined.
Entry& FirstFile(Entry& root) { return root["info"]["files"].list().front(); }

// Each row edits the valid description, parses it and inspects the resulting keys. The first row
// pins the values for absent keys, which the rows with a wrong type or range expect again.
TEST(DescriptionKeysTest, TopLevelKeys) {
    struct Case {
        const char* what;
        std::function<void(Entry&)> change;
        std::function<void(const DescriptionKeys&)> check;
    };
    const Case cases[] = {
        {"defaults",
         {},
         [](const DescriptionKeys& k) {
             EXPECT_TRUE(k.directSeeds.empty());
             // An absent "autolaunch" reads as -2, not 0, so it stays distinct from an explicit 0.
             EXPECT_EQ(k.autolaunch, -2);
             EXPECT_EQ(k.downloadType, 0);
             EXPECT_EQ(k.choosePath, 0);
             EXPECT_EQ(k.downloadLabel, "");
             EXPECT_EQ(k.encryptionKey, "");
         }},
        {"two direct addresses", [](Entry& r) { r["direct download"] = "http://a.test/x;http://b.test/y"; },
         [](const DescriptionKeys& k) {
             // The text is split at the semicolon, and both lists keep the order of the addresses.
             EXPECT_EQ(k.directDownloadUrls, (std::vector<std::string>{"http://a.test/x", "http://b.test/y"}));
             ASSERT_EQ(k.directSeeds.size(), 2u);
             EXPECT_EQ(k.directSeeds[0].url, "http://a.test/x");
             EXPECT_EQ(k.directSeeds[1].url, "http://b.test/y");
         }},
        {"a trailing separator adds an empty seed", [](Entry& r) { r["direct download"] = "http://a.test/x;"; },
         [](const DescriptionKeys& k) {
             ASSERT_EQ(k.directSeeds.size(), 2u);
             EXPECT_EQ(k.directSeeds[1].url, "");
         }},
        {"direct addresses are URL-encoded", [](Entry& r) { r["direct download"] = "http://a.test/my file?x=1"; },
         [](const DescriptionKeys& k) {
             EXPECT_EQ(k.directDownloadUrls[0], "http://a.test/my file?x=1");
             // The two lists differ in form: directDownloadUrls keeps the address as written, the
             // seed holds the encoded one. The space makes the whole path be encoded, so "?" and
             // "=" turn into %3f and %3d as well and no longer mark a query.
             EXPECT_EQ(k.directSeeds[0].url, "http://a.test/my%20file%3fx%3d1");
         }},
        {"integers",
         [](Entry& r) {
             r["autolaunch"] = 2;
             r["download type"] = 5;
             r["choose path"] = 1;
         },
         [](const DescriptionKeys& k) {
             EXPECT_EQ(k.autolaunch, 2);
             EXPECT_EQ(k.downloadType, 5);
             EXPECT_EQ(k.choosePath, 1);
         }},
        {"an integer given as a string is absent",
         [](Entry& r) {
             // A digit in a string is not converted: the keys keep the values they have when
             // absent.
             r["autolaunch"] = "2";
             r["choose path"] = "1";
         },
         [](const DescriptionKeys& k) {
             EXPECT_EQ(k.autolaunch, -2);
             EXPECT_EQ(k.choosePath, 0);
         }},
        {"an integer beyond 32 bits is absent", [](Entry& r) { r["autolaunch"] = std::int64_t(1) << 32; },
         [](const DescriptionKeys& k) { EXPECT_EQ(k.autolaunch, -2); }},
        {"texts",
         [](Entry& r) {
             // The literal is split because a hex escape takes in all hex digits that follow:
             // without the break, "\xa9d" would be read as one escape.
             r["download label"] = "Vyr \xc3\xa9"
                                   "dition";
             r["locale"] = "deDE";
             r["launch target"] = "Launcher.exe";
             r["mac launch target"] = "Launcher.app";
             // This key is read from the info dictionary, while the others in this row sit at the
             // top level. The byte 0xff cannot occur in UTF-8, so it would turn into an underscore
             // if text repair were applied to the key.
             r["info"]["encryption-key"] = std::string("\x01\x02\xff", 3);
         },
         [](const DescriptionKeys& k) {
             EXPECT_EQ(k.downloadLabel, "Vyr \xc3\xa9"
                                        "dition");
             EXPECT_EQ(k.locale, "deDE");
             EXPECT_EQ(k.launchTarget, "Launcher.exe");
             EXPECT_EQ(k.macLaunchTarget, "Launcher.app");
             EXPECT_EQ(k.encryptionKey, std::string("\x01\x02\xff", 3));  // kept as bytes
         }},
        {"invalid UTF-8 is repaired",
         [](Entry& r) {
             // 0xff is invalid anywhere, and 0xc3 opens a two-byte character that never gets its
             // second byte. One underscore replaces each of them, giving "a_b_".
             r["download label"] = "a\xff"
                                   "b\xc3";
         },
         [](const DescriptionKeys& k) { EXPECT_EQ(k.downloadLabel, "a_b_"); }},
        {"a text given as an integer is absent", [](Entry& r) { r["launch target"] = 7; },
         [](const DescriptionKeys& k) { EXPECT_EQ(k.launchTarget, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto description = Parse(MakeDescription(c.change));
        // The check dereferences the pointer, so a null one ends the whole test here, later rows
        // included.
        ASSERT_TRUE(description);
        // A fatal assertion inside a check leaves only that lambda, so the next row still runs.
        c.check(description->keys);
    }
}

// The edits touch only the first file, and the second must keep its defaults. This shows that keys
// are matched to files by position and do not leak from one file to the next.
TEST(DescriptionKeysTest, PerFileKeys) {
    struct Case {
        const char* what;
        std::function<void(Entry&)> change;
        // Compared as a whole. The braces in the table give priorities, tags, type, stream version
        // and priority version in that order; the versions are 0 and -1 when absent.
        FileKeys first;
    };
    const Case cases[] = {
        {"defaults", {}, {}},
        {"priorities with a string between",
         [](Entry& r) {
             // An element of the wrong type keeps its place as 0, so {100, "x", 300} becomes {100,
             // 0, 300} and 300 stays third.
             FirstFile(r)["priorities"] = List({100, "x", 300});
         },
         {{100, 0, 300}, {}, "", 0, -1}},
        {"64-bit priorities",
         [](Entry& r) { FirstFile(r)["priorities"] = List({std::int64_t(1) << 40}); },
         {{std::int64_t(1) << 40}, {}, "", 0, -1}},
        {"priorities that are not a list", [](Entry& r) { FirstFile(r)["priorities"] = 5; }, {}},
        {"tags",
         [](Entry& r) {
             // As with priorities, the wrong element is not dropped: the integer 4 leaves an empty
             // string and "hd" stays at index 2.
             FirstFile(r)["tags"] = List({"enUS", 4, "hd"});
         },
         {{}, {"enUS", "", "hd"}, "", 0, -1}},
        {"type and versions",
         [](Entry& r) {
             FirstFile(r)["type"] = "streaming";
             FirstFile(r)["streamVersion"] = 3;
             // An explicit 0 must come back as 0, since -1 is the value of an absent version.
             FirstFile(r)["priorityVersion"] = 0;
         },
         {{}, {}, "streaming", 3, 0}},
        {"versions given as strings", [](Entry& r) { FirstFile(r)["priorityVersion"] = "1"; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto description = Parse(MakeDescription(c.change));
        ASSERT_TRUE(description);
        // Both indexes below depend on this count.
        ASSERT_EQ(description->keys.files.size(), 2u);
        EXPECT_EQ(description->keys.files[0], c.first);
        EXPECT_EQ(description->keys.files[1], FileKeys{});
    }
}

// With one file the format has no "files" list: the info dictionary describes the file itself, so
// its type and tags are read from there.
TEST(DescriptionKeysTest, SingleFileKeysSitInTheInfoDictionary) {
    const auto description = Parse(MakeDescription([](Entry& r) {
        Entry& info = r["info"];
        info.dict().erase("files");
        // 5000 bytes still fit in the one 16384-byte piece, so the single hash of the base
        // description remains correct.
        info["length"] = 5000;
        info["type"] = "alignment";
        info["tags"] = List({"base"});
    }));
    ASSERT_TRUE(description);
    ASSERT_EQ(description->keys.files.size(), 1u);
    EXPECT_EQ(description->keys.files[0].type, "alignment");
    EXPECT_EQ(description->keys.files[0].tags, std::vector<std::string>{"base"});
}

TEST(DescriptionKeysTest, AnnounceAddressesOfEveryTier) {
    const auto description = Parse(MakeDescription([](Entry& r) {
        // The outer list holds the tiers and the inner lists the addresses in them: two in the
        // first tier, one in the second.
        r["announce-list"] = List({List({"http://t1.test:3724/announce", "http://t2.test:3724/announce"}),
                                   List({"http://t3.test:3724/announce"})});
    }));
    ASSERT_TRUE(description);
    // The library shuffles the addresses inside a tier; the tiers keep their order.
    auto urls = description->announceUrls;
    // Three and not four: the plain "announce" address of the base description is not added to
    // those of the list.
    ASSERT_EQ(urls.size(), 3u);
    // The third place is certain because its tier has just one address and comes last. The first
    // two may be swapped, hence the sort before the full comparison.
    EXPECT_EQ(urls[2], "http://t3.test:3724/announce");
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{"http://t1.test:3724/announce", "http://t2.test:3724/announce",
                                              "http://t3.test:3724/announce"}));
}

// The cookie is written into the headers of the seeds that exist at the time of the call, both the
// library's web seeds and the direct seeds in the keys. It is not applied to seeds added
// afterwards.
TEST(DescriptionKeysTest, CookieGoesToTheWebSeedsPresentNow) {
    auto description = Parse(MakeDescription([](Entry& r) {
        r["url-list"] = List({"http://seed1.test/", "http://seed2.test/"});
        r["httpseeds"] = List({"http://seed3.test/"});
        r["direct download"] = "http://direct.test/a";
    }));
    ASSERT_TRUE(description);
    // Two from "url-list" and one from "httpseeds". The direct address is not among them; it is
    // kept in keys.directSeeds.
    ASSERT_EQ(description->torrent->web_seeds().size(), 3u);

    // A line break in the value would end the Cookie header and begin another one. Such a value is
    // refused as a whole: neither the stored cookie nor the web seeds change.
    EXPECT_FALSE(SetDescriptionCookie(*description, "a=b\r\nHost: evil.invalid"));
    EXPECT_EQ(description->keys.cookie, "");
    for (const auto& seed : description->torrent->web_seeds()) EXPECT_TRUE(seed.extra_headers.empty());

    ASSERT_TRUE(SetDescriptionCookie(*description, "auth=token"));
    EXPECT_EQ(description->keys.cookie, "auth=token");
    const std::vector<std::pair<std::string, std::string>> cookieHeader = {{"Cookie", "auth=token"}};
    for (const auto& seed : description->torrent->web_seeds()) EXPECT_EQ(seed.extra_headers, cookieHeader) << seed.url;
    ASSERT_EQ(description->keys.directSeeds.size(), 1u);
    EXPECT_EQ(description->keys.directSeeds[0].extraHeaders, cookieHeader);

    // A seed added after the call starts without headers, so code that adds seeds later has to set
    // the cookie again if they need it.
    description->torrent->add_url_seed("http://later.test/");
    EXPECT_TRUE(description->torrent->web_seeds().back().extra_headers.empty());
}

// Whatever is wrong with the description, the outcome has the same shape: the same start error, no
// description object, and a log text with a fixed opening.
TEST(DescriptionKeysTest, UnusableDescriptionsAreStartErrorOne) {
    // `pathCheck`: refused by our own check of the paths, which the library
    // would otherwise accept (and rewrite silently).
    struct Case {
        const char* what;
        std::vector<char> bytes;
        bool pathCheck;
    };
    const auto withInfo = [](const std::function<void(Entry&)>& change) {
        return MakeDescription([&](Entry& r) { change(r["info"]); });
    };
    const auto firstPath = [&](std::initializer_list<Entry> path) {
        return MakeDescription([&](Entry& r) { FirstFile(r)["path"] = List(path); });
    };
    // Builds a description of the v2 format only. There the folders are nested dictionaries, and
    // the empty key under "x" holds the properties of that file. The file has 1 byte, less than a
    // piece, so its 32-byte root hash is enough and no piece layers are needed.
    const auto v2Tree = [](const char* folder) {
        return MakeDescription([&](Entry& r) {
            Entry& info = r["info"];
            info.dict().erase("files");
            // With "files" and "pieces" gone nothing of the v1 format is left, so the paths can
            // come only from the file tree.
            info.dict().erase("pieces");
            info["meta version"] = 2;
            info["file tree"][folder]["x"][""]["length"] = 1;
            info["file tree"][folder]["x"][""]["pieces root"] = std::string(32, 'r');
        });
    };
    const std::vector<char> good = MakeDescription();
    const Case cases[] = {
        {"empty", {}, false},
        {"not bencoded", {'h', 'e', 'l', 'l', 'o'}, false},
        {"cut short", std::vector<char>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), false},
        {"a list", {'l', 'e'}, false},
        {"no info", {'d', 'e'}, false},
        {"empty path", firstPath({}), false},
        {"name ..", withInfo([](Entry& i) { i["name"] = ".."; }), true},
        {"name with a separator", withInfo([](Entry& i) { i["name"] = "a/../../b"; }), true},
        {"absolute name", withInfo([](Entry& i) { i["name"] = "/etc"; }), true},
        {"utf-8 name ..", withInfo([](Entry& i) { i["name.utf-8"] = ".."; }), true},
        {"path ..", firstPath({"..", "x"}), true},
        {"path .", firstPath({".", "x"}), true},
        {"empty path element", firstPath({"", "x"}), true},
        {"path element with a separator", firstPath({"a/b"}), true},
        {"path element with a backslash", firstPath({"..\\..\\x"}), true},
        {"path element with a zero byte", firstPath({std::string("a\0b", 3)}), true},
        {"utf-8 path ..", MakeDescription([](Entry& r) {
             FirstFile(r)["path.utf-8"] = List({"..", "x"});
         }),
         true},
        {"file tree ..", v2Tree(".."), true},
    };
    for (const Case& c : cases) {
        // Parse is not used here, as it would record the expected error as a failure.
        const DescriptionParse parse = ParseDownloadDescription(c.bytes);
        EXPECT_EQ(parse.startError, kStartErrorNoDescription) << c.what;
        EXPECT_FALSE(parse.description) << c.what;
        EXPECT_TRUE(parse.logText.starts_with("The download description cannot be used: ")) << parse.logText;
        // Holds in both directions: a row with pathCheck false fails if the log blames the paths,
        // so it also proves that the description was refused for another reason.
        EXPECT_EQ(parse.logText.find("would leave the destination folder") != std::string::npos, c.pathCheck)
            << c.what << ": " << parse.logText;
    }
    // The same v2 description with a plain folder name is accepted.
    EXPECT_EQ(ParseDownloadDescription(v2Tree("Data")).startError, 0);
}

// An entry named like a file the download keeps beside another entry would
// be overwritten by it, or overwrite it: such descriptions are refused.
TEST(DescriptionKeysTest, EntriesNamedLikeTheDownloadsOwnFilesAreRefused) {
    struct Case {
        const char* second;  // beside "Data/x", of the given type
        const char* type;
        bool refused;
    };
    // The type of x settles which neighbouring names are taken. With no type or "loose" they are
    // x.part and x.part.tmp, with "streaming" it is x.lock, and "alignment" leaves x.part free.
    // The last row shows that the whole name has to match, not just its beginning.
    const Case cases[] = {
        {"x.part", "", true},           {"x.part.tmp", "loose", true},
        {"x.lock", "streaming", true},  {"x.lock", "", false},  // a loose entry keeps no lock file
        {"x.part", "streaming", false},                         // a streaming entry keeps no journal
        {"x.part", "alignment", false}, {"X.part", "", false},  // names differ by case on this system
        {"x.partial", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.second) + " beside a " + c.type + " x");
        const std::vector<char> bytes = MakeDescription([&](Entry& r) {
            Entry x = FileEntry(1000, {"Data", "x"});
            // An empty type leaves the key out altogether, so those rows cover an entry that
            // states no type.
            if (*c.type != '\0') x["type"] = c.type;
            r["info"]["files"] = List({x, FileEntry(2000, {"Data", c.second})});
        });
        const DescriptionParse parse = ParseDownloadDescription(bytes);
        EXPECT_EQ(parse.startError, c.refused ? kStartErrorNoDescription : 0) << parse.logText;
        // The log has to name the clashing entry, so that a reader can tell which one caused the
        // refusal.
        if (c.refused) EXPECT_NE(parse.logText.find(c.second), std::string::npos) << parse.logText;
    }
}

// Zero bytes after the end of the root dictionary are not an error. The edited key is read back to
// show that the description was really parsed and not replaced by defaults, as an absent
// autolaunch would be -2.
TEST(DescriptionKeysTest, TrailingZeroPaddingIsAccepted) {
    std::vector<char> padded = MakeDescription([](Entry& r) { r["autolaunch"] = 4; });
    padded.insert(padded.end(), 1000, '\0');
    const auto description = Parse(padded);
    ASSERT_TRUE(description);
    EXPECT_EQ(description->keys.autolaunch, 4);
}

TEST(ContainedPathTest, Paths) {
    struct Case {
        // A view with an explicit length is needed for the row with a zero byte: a plain literal
        // would end at that byte and test just "a", which is accepted.
        std::string_view path;
        bool contained;
    };
    // Both slashes separate elements. A path is refused if it starts with a separator or if an
    // element is empty, "." or "..", wherever it stands; "a/" fails because of the empty last
    // element. Dots within a longer name are fine, as in "..a/b..".
    const Case cases[] = {
        {"a", true},       {"a/b/c.exe", true}, {"a\\b", true},
        {"..a/b..", true}, {"", false},         {"/etc/passwd", false},
        {"\\x", false},    {"a//b", false},     {"a/", false},
        {"..", false},     {"a/../b", false},   {"a\\..\\b", false},
        {".", false},      {"./a", false},      {std::string_view("a\0", 2), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsContainedRelativePath(c.path), c.contained) << c.path;
}

TEST(TextEncodingTest, Utf8Repair) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each invalid byte becomes one underscore, so the length never changes: the three bytes of
    // the surrogate give three. The second row holds valid characters of two, three and four bytes
    // and must pass untouched.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\x80", "_"},
        {"\xc0\xaf", "__"},            // overlong "/"
        {"\xed\xa0\x80", "___"},       // surrogate
        {"\xf4\x90\x80\x80", "____"},  // above U+10FFFF
        {"ab\xe2\x82", "ab__"},        // cut short
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        // The return value says whether the text was valid already: true means nothing was
        // replaced.
        EXPECT_EQ(RepairUtf8(text), c.in == c.out);
        EXPECT_EQ(text, c.out);
    }
}

TEST(TextEncodingTest, MaybeUrlEncode) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Encoding is all or nothing. An address without offending characters is left alone, so an
    // existing %20 is not encoded twice. Once a space or a non-ASCII byte occurs, the part after
    // the host is encoded, its "?" included, while scheme, user, host and port stay. Text that is
    // not an address is returned as it is.
    const Case cases[] = {
        {"http://a.test/plain/path.bin", "http://a.test/plain/path.bin"},
        {"http://a.test/q?x=1&y=%20", "http://a.test/q?x=1&y=%20"},
        {"http://a.test/a b", "http://a.test/a%20b"},
        {"http://a.test:8080/\xc3\xa9", "http://a.test:8080/%c3%a9"},
        {"http://user@a.test/a b?c", "http://user@a.test/a%20b%3fc"},
        {"http://a.test", "http://a.test"},
        {"not a url with spaces", "not a url with spaces"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MaybeUrlEncode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace Quillmar::Engine
