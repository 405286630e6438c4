#include "app/description/ElfImage.h"
#include "app/description/PeImage.h"

#include "tests/app/description/support/Fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>

namespace Quillmar::App {
namespace {

using namespace Testing;

ReadOnlyFile OpenBytes(const TemporaryFolder& folder, std::span<const std::uint8_t> bytes) {
    WriteWholeFile(folder / "image", bytes);
    auto file = ReadOnlyFile::Open(folder / "image");
    if (!file) throw std::runtime_error("cannot open the fixture");
    return std::move(*file);
}

class PeImageTest : public testing::TestWithParam<bool> {
protected:
    TemporaryFolder folder_;
};

TEST_P(PeImageTest, ImageEndAndCertificates) {
    const std::array<std::uint32_t, 2> sections = {0x400, 0x200};
    const std::vector<CertificateSpec> certificates = {{7, BytesOf("d4:name1:xe")}, {6, BytesOf("http://a.test/")}};
    const PeFixture pe = MakePe(GetParam(), sections, certificates);
    const ReadOnlyFile file = OpenBytes(folder_, pe.bytes);

    const auto layout = ReadPeLayout(file);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->pe32Plus, GetParam());
    EXPECT_EQ(layout->sectionCount, 2);
    EXPECT_EQ(PeImageEnd(file), 0x200u + 0x400 + 0x200);
    EXPECT_EQ(PeImageEnd(file), pe.imageEnd);

    const auto entries = EnumerateCertificates(file);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, 7);
    EXPECT_EQ(entries[0].revision, 0x0200);
    EXPECT_EQ(entries[1].type, 6);
    EXPECT_EQ(entries[1].offset % 8, 0u);
    EXPECT_EQ(ReadCertificateData(file, entries[0], 1000), BytesOf("d4:name1:xe"));
    EXPECT_EQ(ReadCertificateData(file, entries[0], 11), BytesOf("d4:name1:xe"));
    EXPECT_FALSE(ReadCertificateData(file, entries[0], 10));  // larger than allowed: not read
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, PeImageTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Pe32Plus" : "Pe32"; });

// Damaged headers never read outside the file; they give no layout, no
// certificates and an image end of 0, or stop the certificate walk.
TEST(PeImageHostileTest, DamagedHeaders) {
    TemporaryFolder folder;
    const std::array<std::uint32_t, 1> sections = {0x200};
    const std::vector<CertificateSpec> two = {{7, BytesOf("first")}, {8, BytesOf("second")}};
    const Bytes good = MakePe(false, sections, two).bytes;
    const std::size_t optional = 0x40 + 24;
    const std::size_t table = Le32(good, optional + 128);

    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool hasLayout;
        std::size_t certificates;
    };
    const Case cases[] = {
        {"intact", [](Bytes&) {}, true, 2},
        {"no MZ", [](Bytes& b) { b[0] = 'X'; }, false, 0},
        {"PE offset past the end", [](Bytes& b) { PutLe32(b, 60, 0xFFFFFFF0u); }, false, 0},
        {"no PE signature", [](Bytes& b) { b[0x42] = 'X'; }, false, 0},
        {"optional header too small", [](Bytes& b) { PutLe16(b, 0x40 + 4 + 16, 16); }, false, 0},
        {"optional header past the end", [](Bytes& b) { PutLe16(b, 0x40 + 4 + 16, 0xFFFF); }, false, 0},
        {"unknown magic", [&](Bytes& b) { PutLe16(b, optional, 0x107); }, false, 0},
        {"no security directory", [&](Bytes& b) { PutLe32(b, optional + 92, 4); }, true, 0},
        {"table past the end", [&](Bytes& b) { PutLe32(b, optional + 132, 0x7FFFFFFF); }, true, 2},
        {"entry shorter than its header", [&](Bytes& b) { PutLe32(b, table, 4); }, true, 0},
        {"entry longer than the table", [&](Bytes& b) { PutLe32(b, table, 0xFFFFFFF0u); }, true, 0},
        {"second entry past the table", [&](Bytes& b) { PutLe32(b, optional + 132, 24); }, true, 1},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        const ReadOnlyFile file = OpenBytes(folder, bytes);
        EXPECT_EQ(ReadPeLayout(file).has_value(), c.hasLayout) << c.what;
        EXPECT_EQ(EnumerateCertificates(file).size(), c.certificates) << c.what;
        if (!c.hasLayout) {
            EXPECT_EQ(PeImageEnd(file), 0u) << c.what;
        }
    }

    // 65535 sections in a file that ends after the first section header:
    // every unreadable section header adds nothing.
    Bytes many = good;
    PutLe16(many, 0x40 + 4 + 2, 0xFFFF);
    many.resize(optional + 224 + 40);
    EXPECT_EQ(PeImageEnd(OpenBytes(folder, many)), 0x200u + 0x200);
}

TEST(ElfImageTest, RealProgramEndsAtItsLastHeaderTable) {
    TemporaryFolder folder;
    Bytes program = RealElfBytes();
    ASSERT_GT(program.size(), 64u);
    const std::size_t size = program.size();
    const ReadOnlyFile plain = OpenBytes(folder, program);
    EXPECT_EQ(ElfImageEnd(plain), size);
    EXPECT_EQ(ProgramImageEnd(plain), size);

    AppendRecord(program, 0x52455350, "payload");
    const ReadOnlyFile extended = OpenBytes(folder, program);
    EXPECT_EQ(ElfImageEnd(extended), size);
}

TEST(ElfImageTest, ThisTestProgramToo) {
    const auto self = ReadOnlyFile::Open("/proc/self/exe");
    ASSERT_TRUE(self);
    const auto end = ElfImageEnd(*self);
    ASSERT_TRUE(end);
    EXPECT_LE(*end, self->Size());
    EXPECT_GT(*end, self->Size() / 2);
}

TEST(ElfImageHostileTest, DamagedHeaders) {
    TemporaryFolder folder;
    const Bytes good = RealElfBytes();
    ASSERT_GE(good.size(), 64u);
    const std::uint64_t shoff = Le64(good, 40);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"big-endian", [](Bytes& b) { b[5] = 2; }},
        {"unknown class", [](Bytes& b) { b[4] = 3; }},
        {"section table past the end", [](Bytes& b) { PutLe32(b, 40, 0xFFFFFF00u); }},
        {"program header table past the end", [](Bytes& b) { PutLe32(b, 32, 0x7FFFFF00u); }},
        {"tiny section entries", [](Bytes& b) { PutLe16(b, 58, 8); }},
        {"huge section count", [](Bytes& b) { PutLe16(b, 60, 0xFFFE); }},
        {"segment past the end", [](Bytes& b) { PutLe32(b, Le32(b, 32) + 32, 0x7FFFFFFF); }},
        {"section past the end", [&](Bytes& b) { PutLe32(b, shoff + 64 + 32, 0x7FFFFFFF); }},
        {"truncated header", [](Bytes& b) { b.resize(40); }},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        const ReadOnlyFile file = OpenBytes(folder, bytes);
        EXPECT_FALSE(ElfImageEnd(file)) << c.what;
        EXPECT_EQ(ProgramImageEnd(file), 0u) << c.what;
    }
}

}  // namespace
}  // namespace Quillmar::App
