#include "tests/app/description/support/Fixtures.h"

#include <algorithm>

namespace Quillmar::App::Testing {

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

void AppendLe16(Bytes& out, std::uint16_t value) {
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

void AppendLe32(Bytes& out, std::uint32_t value) {
    AppendLe16(out, std::uint16_t(value));
    AppendLe16(out, std::uint16_t(value >> 16));
}

void PutLe16(Bytes& out, std::size_t at, std::uint16_t value) {
    out.at(at) = std::uint8_t(value);
    out.at(at + 1) = std::uint8_t(value >> 8);
}

void PutLe32(Bytes& out, std::size_t at, std::uint32_t value) {
    PutLe16(out, at, std::uint16_t(value));
    PutLe16(out, at + 2, std::uint16_t(value >> 16));
}

void AppendTrailer(Bytes& file, std::uint32_t tag, std::int32_t lengthField) {
    AppendLe32(file, tag);
    AppendLe32(file, std::uint32_t(lengthField));
}

void AppendRecord(Bytes& file, std::uint32_t tag, std::span<const std::uint8_t> payload) {
    file.insert(file.end(), payload.begin(), payload.end());
    AppendTrailer(file, tag, -std::int32_t(payload.size()));
}

void AppendRecord(Bytes& file, std::uint32_t tag, std::string_view payload) {
    AppendRecord(file, tag, BytesOf(payload));
}

PeFixture MakePe(bool pe32Plus, std::span<const std::uint32_t> sectionSizes,
                 std::span<const CertificateSpec> certificates, std::span<const std::uint8_t> betweenImageAndTable) {
    constexpr std::uint32_t kHeadersSize = 0x200;
    constexpr std::size_t kPeOffset = 0x40;
    const std::uint16_t optionalSize = pe32Plus ? 240 : 224;
    const std::size_t optionalStart = kPeOffset + 4 + 20;
    const std::size_t sectionTable = optionalStart + optionalSize;

    Bytes file(kHeadersSize, 0);
    file[0] = 'M';
    file[1] = 'Z';
    PutLe32(file, 60, kPeOffset);
    file[kPeOffset] = 'P';
    file[kPeOffset + 1] = 'E';
    PutLe16(file, kPeOffset + 4, pe32Plus ? 0x8664 : 0x14C);
    PutLe16(file, kPeOffset + 4 + 2, std::uint16_t(sectionSizes.size()));
    PutLe16(file, kPeOffset + 4 + 16, optionalSize);
    PutLe16(file, optionalStart, pe32Plus ? 0x20B : 0x10B);
    PutLe32(file, optionalStart + 60, kHeadersSize);
    PutLe32(file, optionalStart + (pe32Plus ? 108 : 92), 16);  // data directory count

    std::uint32_t rawPointer = kHeadersSize;
    for (std::size_t i = 0; i < sectionSizes.size(); ++i) {
        const std::size_t header = sectionTable + i * 40;
        std::copy_n(".sect", 5, file.begin() + std::ptrdiff_t(header));
        PutLe32(file, header + 16, sectionSizes[i]);
        PutLe32(file, header + 20, rawPointer);
        rawPointer += sectionSizes[i];
    }
    for (const std::uint32_t size : sectionSizes) file.insert(file.end(), size, 0xCC);
    PeFixture fixture;
    fixture.imageEnd = file.size();

    file.insert(file.end(), betweenImageAndTable.begin(), betweenImageAndTable.end());
    while (file.size() % 8 != 0) file.push_back(0);
    const std::size_t tableStart = file.size();
    for (const CertificateSpec& certificate : certificates) {
        AppendLe32(file, std::uint32_t(8 + certificate.data.size()));
        AppendLe16(file, 0x0200);
        AppendLe16(file, certificate.type);
        file.insert(file.end(), certificate.data.begin(), certificate.data.end());
        while (file.size() % 8 != 0) file.push_back(0);
    }
    const std::size_t securityField = optionalStart + (pe32Plus ? 144 : 128);
    if (!certificates.empty()) {
        PutLe32(file, securityField, std::uint32_t(tableStart));
        PutLe32(file, securityField + 4, std::uint32_t(file.size() - tableStart));
    }
    fixture.bytes = std::move(file);
    return fixture;
}

Bytes RealElfBytes() { return ReadWholeFileBytes("/bin/true"); }

}  // namespace Quillmar::App::Testing
