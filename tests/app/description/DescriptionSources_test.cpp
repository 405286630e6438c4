/*
 * Runs FindDownloadDescription on real files and checks where the description, pane, cookie and
 * mode are taken from. A named response file comes first and leaves the program file unread; in
 * background mode a default name chosen by game id takes that place. Otherwise the program file is
 * searched, with a description in its certificate table preferred to one in its appended records.
 * A cookie file is applied last and can fail the whole search. The fixture's result_ is both input
 * and output, so the table-driven tests reset it before each search.
 */
#include "app/description/AppendedRecords.h"
#include "app/description/DescriptionSources.h"

#include "tests/app/description/support/Fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace Quillmar::App {
namespace {

using namespace Testing;

constexpr std::string_view kDescription = "d8:announce35:http://127.0.0.1:1/announce4:infod4:name1:xee";

class DescriptionSourcesTest : public testing::Test {
protected:
    DescriptionSourcesTest() {
        options_.programFile = folder_ / "program";
        options_.allowedPaneDomains = {"alpha.test"};
    }

    void WriteProgram(const Bytes& bytes) { WriteWholeFile(options_.programFile, bytes); }

    // Clears the log but not result_: values a test put there beforehand, such as a cookie, go
    // into the search as they are.
    StartCheck Find() {
        log_.clear();
        return FindDownloadDescription(options_, result_, [this](std::string_view line) { log_ += line; });
    }

    std::string Description() const { return {result_.description.begin(), result_.description.end()}; }

    TemporaryFolder folder_;
    DescriptionSourceOptions options_;
    DescriptionSourceResult result_;
    std::string log_;
};

TEST_F(DescriptionSourcesTest, RecordsAppendedToARealElfProgram) {
    // No image end is passed here, unlike in a direct call of FindAppendedRecords; the search has
    // to work it out from the program file.
    Bytes program = RealElfBytes();
    AppendRecord(program, kDescriptionRecordTag, kDescription);
    AppendRecord(program, kPaneRecordTag, "http://www.alpha.test/pane");
    AppendRecord(program, kCookieRecordTag, "auth=token");
    // These four bytes are the number 1 in little-endian order.
    AppendRecord(program, kModeRecordTag, std::string_view("\x01\0\0\0", 4));
    WriteProgram(program);

    const StartCheck check = Find();
    EXPECT_EQ(check.error, 0) << check.logText;
    EXPECT_EQ(Description(), kDescription);
    EXPECT_EQ(result_.paneUrl, "http://www.alpha.test/pane");
    EXPECT_EQ(result_.cookieName, "auth");
    EXPECT_EQ(result_.cookieData, "token");
    EXPECT_EQ(result_.downloadMode, 1);
    EXPECT_EQ(result_.responseFile, "");
}

TEST_F(DescriptionSourcesTest, ProgramWithoutRecordsHasNoDescription) {
    WriteProgram(RealElfBytes());
    const StartCheck check = Find();
    EXPECT_EQ(check.error, kStartErrorNoDescription);
    EXPECT_EQ(check.logText, "No download description was found in the program file.\n");
    EXPECT_TRUE(result_.description.empty());
}

TEST_F(DescriptionSourcesTest, UnopenableProgramFileIsLogged) {
    options_.programFile = folder_ / "missing";
    // The error is the same as for a program without records, so the log has to tell that opening
    // the file failed.
    EXPECT_EQ(Find().error, kStartErrorNoDescription);
    EXPECT_NE(log_.find("Loading response from certificates failed with message:\nFailed to open process image.\n"),
              std::string::npos);
}

TEST_F(DescriptionSourcesTest, ResponseFileComesBeforeTheProgramFile) {
    Bytes program = RealElfBytes();
    AppendRecord(program, kDescriptionRecordTag, "from the program");
    // Shows whether the program file was read: if it was, the mode below would be 1.
    AppendRecord(program, kModeRecordTag, std::string_view("\x01\0\0\0", 4));
    WriteProgram(program);
    WriteWholeFile(folder_ / "game.torrent", kDescription);
    options_.responseFile = (folder_ / "game.torrent").string();

    EXPECT_EQ(Find().error, 0);
    EXPECT_EQ(Description(), kDescription);
    EXPECT_EQ(result_.downloadMode, 0);  // the program file was not read at all

    // A response file that cannot be read is an error. The search does not fall back to the
    // program file, although that one holds a description record.
    options_.responseFile = (folder_ / "missing.torrent").string();
    const StartCheck missing = Find();
    EXPECT_EQ(missing.error, kStartErrorNoDescription);
    EXPECT_NE(missing.logText.find("missing.torrent"), std::string::npos);
}

TEST_F(DescriptionSourcesTest, BackgroundModeReadsTheGamesDefaultFile) {
    Bytes program = RealElfBytes();
    AppendRecord(program, kDescriptionRecordTag, "from the program");
    WriteProgram(program);
    WriteWholeFile(folder_ / "Gravenholt III.tfil", kDescription);
    // The default names are relative, so the test has to move into its folder. The working
    // directory belongs to the whole process and must be restored for later tests; an ASSERT in
    // the loop would return before that happens.
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(folder_.Path());
    options_.backgroundMode = true;

    struct Case {
        std::int32_t gameId;
        const char* responseFile;
        int error;
    };
    // Only the file for game 2 exists. Games 1 and 3 show that the chosen name is reported in the
    // result even when the file cannot be read.
    const Case cases[] = {
        {2, "Gravenholt III.tfil", 0},
        {1, "Vyr.tfil", kStartErrorNoDescription},
        {3, "DR2.tfil", kStartErrorNoDescription},
        {0, "", kStartErrorNoDescription},  // no game: the program file is not tried
    };
    for (const Case& c : cases) {
        options_.gameId = c.gameId;
        result_ = {};
        EXPECT_EQ(Find().error, c.error) << c.gameId;
        EXPECT_EQ(result_.responseFile, c.responseFile);
    }
    std::filesystem::current_path(saved);
    EXPECT_EQ(DefaultResponseName(4), "");
}

TEST_F(DescriptionSourcesTest, RecordHandling) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> append;
        const char* description;
        std::int32_t mode;
        const char* cookieData;
        const char* pane;
    };
    // The mode is read as a little-endian number from at most four bytes: 01 01 gives 0x0101, and
    // in the six-byte payload the two bytes 09 are ignored. A cookie record ends at its first zero
    // byte, so the CR and LF behind it do no harm, while a line end in front of any zero byte
    // refuses the cookie.
    const Case cases[] = {
        {"the record nearer the start wins",
         [](Bytes& b) {
             // The walk starts at the end of the file and meets "second" first; "first" is met
             // later and takes its place.
             AppendRecord(b, kDescriptionRecordTag, "first");
             AppendRecord(b, kDescriptionRecordTag, "second");
         },
         "first", 0, "", ""},
        {"a two-byte mode", [](Bytes& b) { AppendRecord(b, kModeRecordTag, std::string_view("\x01\x01", 2)); }, "",
         0x0101, "", ""},
        {"a six-byte mode uses four bytes",
         [](Bytes& b) { AppendRecord(b, kModeRecordTag, std::string_view("\x02\0\0\0\x09\x09", 6)); }, "", 2, "", ""},
        {"mode 1 without a cookie",
         [](Bytes& b) { AppendRecord(b, kModeRecordTag, std::string_view("\x01\0\0\0", 4)); }, "", 1, "", ""},
        {"a cookie does not set the mode", [](Bytes& b) { AppendRecord(b, kCookieRecordTag, "a=b"); }, "", 0, "b", ""},
        {"a cookie holding a line end is refused",
         [](Bytes& b) { AppendRecord(b, kCookieRecordTag, "a=b\r\nHost: evil.invalid"); }, "", 0, "", ""},
        {"a cookie text ends at a zero byte",
         [](Bytes& b) { AppendRecord(b, kCookieRecordTag, std::string_view("a=b\0\r\n", 6)); }, "", 0, "b", ""},
        {"a pane on another domain is dropped",
         [](Bytes& b) { AppendRecord(b, kPaneRecordTag, "http://evil.invalid/?x=.alpha.test"); }, "", 0, "", ""},
        {"records behind a signature",
         [](Bytes& b) {
             AppendRecord(b, kDescriptionRecordTag, "signed");
             // Bytes that form no known trailer, so the scan has to go back over them to reach the
             // record.
             b.insert(b.end(), 777, 0xA5);
         },
         "signed", 0, "", ""},
    };
    const Bytes base = RealElfBytes();
    for (const Case& c : cases) {
        Bytes program = base;
        c.append(program);
        WriteProgram(program);
        result_ = {};
        // The returned error is not checked, because rows without a description record fail the
        // search. The mode, cookie and pane must be filled in all the same.
        Find();
        EXPECT_EQ(Description(), c.description) << c.what;
        EXPECT_EQ(result_.downloadMode, c.mode) << c.what;
        EXPECT_EQ(result_.cookieData, c.cookieData) << c.what;
        EXPECT_EQ(result_.paneUrl, c.pane) << c.what;
    }
}

TEST_F(DescriptionSourcesTest, CookieFileIsReadAfterTheProgramFile) {
    Bytes program = RealElfBytes();
    AppendRecord(program, kDescriptionRecordTag, kDescription);
    AppendRecord(program, kCookieRecordTag, "a=from-record");
    WriteProgram(program);
    WriteWholeFile(folder_ / "cookie.txt", "a=from-file\n");
    options_.cookieFile = (folder_ / "cookie.txt").string();
    // Three cookies compete: this one, the one in the record and the one in the file. The file is
    // read last and decides.
    result_.cookieName = "given";
    result_.cookieData = "on the command line";
    EXPECT_EQ(Find().error, 0);
    EXPECT_EQ(result_.cookieName, "a");
    EXPECT_EQ(result_.cookieData, "from-file");
}

TEST_F(DescriptionSourcesTest, OversizedSourcesAreRefused) {
    // Sparse files: the holes cost no disk space.
    const auto huge = folder_ / "huge.torrent";
    WriteWholeFile(huge, "d");
    // One byte over the limit.
    std::filesystem::resize_file(huge, kMaxDescriptionBytes + 1);
    options_.responseFile = huge.string();
    EXPECT_EQ(Find().error, kStartErrorNoDescription);
    EXPECT_NE(log_.find("is larger than"), std::string::npos);

    options_.responseFile.clear();
    WriteProgram(RealElfBytes());
    // The hole is longer than the payload claimed below. The claimed range therefore stays inside
    // the file, and the record is refused for its size and not for reaching before the file start.
    std::filesystem::resize_file(options_.programFile,
                                 std::filesystem::file_size(options_.programFile) + kMaxDescriptionBytes + 16);
    Bytes trailer;
    AppendTrailer(trailer, kDescriptionRecordTag, -std::int32_t(kMaxDescriptionBytes + 1));
    // Append mode keeps the existing contents, which plain output would cut off. The temporary
    // stream closes at the end of the statement, so the trailer is in the file before Find reads
    // it.
    std::ofstream(options_.programFile, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(trailer.data()), std::streamsize(trailer.size()));
    EXPECT_EQ(Find().error, kStartErrorNoDescription);
    EXPECT_NE(log_.find("too large"), std::string::npos);
}

// Reading a FIFO would block until a writer came; a device may be endless.
TEST_F(DescriptionSourcesTest, SourcesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
    const auto fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder_ / "folder");
    // With a description in the program file, the errors below also show that a bad response file
    // is not passed over in favour of the program.
    Bytes program = RealElfBytes();
    AppendRecord(program, kDescriptionRecordTag, kDescription);
    WriteProgram(program);
    for (const std::filesystem::path& source : {fifo, folder_ / "folder", std::filesystem::path("/dev/zero")}) {
        // Assigning a whole new value resets the fields not named, such as the cookie file of the
        // previous round; the program file has to be carried over by hand.
        options_ = {.responseFile = source.string(), .programFile = options_.programFile};
        EXPECT_EQ(Find().error, kStartErrorNoDescription) << source;
        EXPECT_NE(log_.find("is not a regular file"), std::string::npos) << log_;

        // The same as the cookie file beside a good description.
        options_ = {.cookieFile = source.string(), .programFile = options_.programFile};
        // An unusable cookie file fails the whole search, and the result holds no description
        // although the program file has one.
        result_ = {};
        const StartCheck check = Find();
        EXPECT_EQ(check.error, kStartErrorNoDescription) << source;
        EXPECT_NE(check.logText.find("is not a regular file"), std::string::npos) << check.logText;
        EXPECT_TRUE(result_.description.empty());
    }
}

// Repeats the certificate tests for PE32 and PE32+. Their optional headers differ in length, so
// the directory entry that leads to the certificate table lies at a different offset in each.
class CertificateSourcesTest : public DescriptionSourcesTest, public testing::WithParamInterface<bool> {
protected:
    void WritePe(std::span<const CertificateSpec> certificates, const Bytes& records = {}) {
        const std::array<std::uint32_t, 2> sections = {0x600, 0x200};
        WriteProgram(MakePe(GetParam(), sections, certificates, records).bytes);
    }
};

TEST_P(CertificateSourcesTest, DescriptionPaneAndCookie) {
    // Type 5 holds the cookie, type 6 the pane address and type 7 the description. The pane entry
    // is 27 bytes long, but its text ends at the zero byte after 22. No entry holds a mode: the
    // cookie entry sets it to 1, whereas a cookie in an appended record leaves it at 0.
    const std::vector<CertificateSpec> certificates = {
        {5, BytesOf("auth=secret")},
        {6, BytesOf(std::string("http://alpha.test/pane\0junk", 27))},
        {7, BytesOf(kDescription)},
    };
    WritePe(certificates);
    EXPECT_EQ(Find().error, 0);
    EXPECT_EQ(Description(), kDescription);  // the data without the table's padding
    EXPECT_EQ(result_.paneUrl, "http://alpha.test/pane");
    EXPECT_EQ(result_.cookieName, "auth");
    EXPECT_EQ(result_.cookieData, "secret");
    EXPECT_EQ(result_.downloadMode, 1);
}

TEST_P(CertificateSourcesTest, CookieWithoutEqualsStillSetsModeOne) {
    // The text cannot be split, so name and data stay empty; that the entry is there is enough for
    // mode 1.
    const std::vector<CertificateSpec> certificates = {{5, BytesOf("justtext")}, {7, BytesOf(kDescription)}};
    WritePe(certificates);
    EXPECT_EQ(Find().error, 0);
    EXPECT_EQ(result_.downloadMode, 1);
    EXPECT_EQ(result_.cookieName, "");
    EXPECT_EQ(result_.cookieData, "");
}

TEST_P(CertificateSourcesTest, EachTypeWithinItsSize) {
    // A name of 307200 bytes makes 307215 bytes in all, too many for type 7 but accepted as type
    // 8.
    const std::string large = "d4:name" + std::to_string(300 * 1024) + ":" + std::string(300 * 1024, 'x') + "e";
    Bytes records;
    // Present in every row, so that a fall back from the certificates to the records shows in the
    // result.
    AppendRecord(records, kDescriptionRecordTag, "from the records");

    struct Case {
        const char* what;
        std::vector<CertificateSpec> certificates;
        std::string expected;
    };
    // The type decides before the position: type 7 is taken although type 8 stands in front of it.
    // Among entries of one type the first counts. The search does not parse what it finds, so
    // plain words serve as descriptions.
    const Case cases[] = {
        {"300 KB as type 8", {{8, BytesOf(large)}}, large},
        {"300 KB as type 7 is too large: the records are read", {{7, BytesOf(large)}}, "from the records"},
        {"type 7 before type 8", {{8, BytesOf("eight")}, {7, BytesOf("seven")}}, "seven"},
        {"type 9", {{9, BytesOf("nine")}}, "nine"},
        {"the first entry of a type", {{7, BytesOf("one")}, {7, BytesOf("two")}}, "one"},
        {"no description entry", {{6, BytesOf("http://alpha.test/")}}, "from the records"},
    };
    for (const Case& c : cases) {
        WritePe(c.certificates, records);
        result_ = {};
        EXPECT_EQ(Find().error, 0) << c.what;
        EXPECT_EQ(Description(), c.expected) << c.what;
    }
}

// Each test runs with false and with true, and the name generator makes a failure tell which of
// the two forms it concerns.
INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, CertificateSourcesTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Pe32Plus" : "Pe32"; });

}  // namespace
}  // namespace Quillmar::App
