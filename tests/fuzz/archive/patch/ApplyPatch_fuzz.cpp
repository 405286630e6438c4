// Patch reading and applying over arbitrary bytes. The input is split into a
// base and a patch; the output buffer is exactly as long as the patch's own
// result size (bounded), or as the base, so any write past it is caught.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "archive/patch/Patch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t baseLength = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    const std::vector<std::uint8_t> base(data + 2, data + 2 + baseLength);
    const std::vector<std::uint8_t> patch(data + 2 + baseLength, data + size);

    std::string message;
    auto parsed = Quillmar::Patch::ReadPatch(
        Quillmar::Patch::PatchBuffer::OverMemory(patch.data(), static_cast<std::uint32_t>(patch.size())), message);
    std::size_t outputLength = base.size();
    if (parsed != nullptr) {
        std::uint32_t transformLength = 0;
        (void)parsed->GetTransformData(transformLength);
        if (parsed->GetSizeAfter() <= (1u << 20)) outputLength = parsed->GetSizeAfter();
        (void)parsed->Verify(base.data(), base.size(), message);
    }
    std::vector<std::uint8_t> output(outputLength);
    (void)Quillmar::Patch::ApplyPatch(patch.data(), patch.size(), output.data(), output.size(), base.data(),
                                      base.size());

    // The bare difference, with the result size it states.
    if (patch.size() >= 32) {
        const std::uint32_t stated =
            (patch[24] | patch[25] << 8 | patch[26] << 16 | std::uint32_t(patch[27]) << 24) & 0x7FFFFFFFu;
        std::vector<std::uint8_t> result(stated <= (1u << 20) ? stated : 0);
        (void)Quillmar::Patch::ApplyBsdiff40(patch, result.data(), result.size(), base.data(), base.size());
    }
    return 0;
}
