#pragma once
// A table of values named by generation-checked 64-bit handles: the slot index
// in the low 32 bits, the slot's generation (never 0) in the high 32 bits.
// Erasing bumps the slot's generation, so an old handle stays dead when the
// slot is reused; a slot whose generation would wrap is retired for good.
// Not synchronised: the owner locks around it.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Quillmar::Win {

template <typename T>
class HandleTable {
public:
    // firstGeneration (not 0) is the generation of a fresh slot.
    explicit HandleTable(std::uint32_t firstGeneration = 1) : firstGeneration_(firstGeneration) {}

    // Returns the new value's handle (never 0).
    std::uint64_t Insert(T value) {
        std::uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            index = static_cast<std::uint32_t>(slots_.size());
            slots_.push_back(Slot{firstGeneration_, std::nullopt});
        }
        slots_[index].value.emplace(std::move(value));
        ++size_;
        return MakeHandle(index, slots_[index].generation);
    }

    // The value of a live handle; null for 0, stale or foreign handles.
    T* Find(std::uint64_t handle) {
        Slot* slot = SlotOf(handle);
        return slot ? &*slot->value : nullptr;
    }

    bool Erase(std::uint64_t handle) {
        Slot* slot = SlotOf(handle);
        if (!slot) return false;
        slot->value.reset();
        --size_;
        if (++slot->generation != 0) free_.push_back(IndexOf(handle));
        return true;
    }

    std::size_t Size() const { return size_; }

    // Calls visit(handle, value) for every live value.
    template <typename Visit>
    void ForEach(Visit visit) {
        for (std::uint32_t index = 0; index < slots_.size(); ++index) {
            Slot& slot = slots_[index];
            if (slot.value) visit(MakeHandle(index, slot.generation), *slot.value);
        }
    }

private:
    struct Slot {
        std::uint32_t generation;
        std::optional<T> value;
    };

    static std::uint64_t MakeHandle(std::uint32_t index, std::uint32_t generation) {
        return (std::uint64_t{generation} << 32) | index;
    }
    static std::uint32_t IndexOf(std::uint64_t handle) { return static_cast<std::uint32_t>(handle); }

    Slot* SlotOf(std::uint64_t handle) {
        const std::uint32_t index = IndexOf(handle);
        if (index >= slots_.size()) return nullptr;
        Slot& slot = slots_[index];
        if (!slot.value || slot.generation != static_cast<std::uint32_t>(handle >> 32)) return nullptr;
        return &slot;
    }

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::size_t size_ = 0;
    std::uint32_t firstGeneration_;
};

}  // namespace Quillmar::Win
