#pragma once
// The process-wide ring of 128 block buffers of 16384 bytes that streamed
// reads fetch into. A reservation of up to 127 adjacent slots is packed as
// its first slot (7 bits) and its count (7 bits above).

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace Quillmar::Streaming {

class BlockRing {
public:
    static constexpr std::uint32_t kSlots = 128;
    static constexpr std::uint32_t kBlockSize = 16384;
    static constexpr std::uint32_t kMaxRun = 127;

    static BlockRing& Instance();

    // Adjacent free slots for `count` blocks; none when count is 0 or above
    // 127, or when no run of that many is free.
    std::optional<std::uint16_t> Reserve(std::uint32_t count);
    void Release(std::uint16_t reservation);
    // The bytes of a reservation: its slots, one after the other.
    std::uint8_t* Bytes(std::uint16_t reservation);

    static std::uint32_t First(std::uint16_t reservation) { return reservation & 0x7F; }
    static std::uint32_t Count(std::uint16_t reservation) { return (reservation >> 7) & 0x7F; }

private:
    BlockRing();

    std::mutex lock_;
    std::unique_ptr<std::uint8_t[]> memory_;
    std::array<std::uint8_t, kSlots> uses_{};
};

}  // namespace Quillmar::Streaming
