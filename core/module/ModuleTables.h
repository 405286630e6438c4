#pragma once
// Fixed tables of named, reference-counted modules with shutdown callbacks and
// declared needs. They allocate nothing and are constant-initialised, so a
// process-wide instance works during any translation unit's static
// initialisation. A module shuts down once its count drops below 1, which a
// module that others need cannot reach before all of them have shut down.
//
// Capacities are a template argument so that tests can exhaust each table;
// the process-wide registry (ModuleRegistry.h) uses kModuleCapacity.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Quillmar {

using ModuleCallback = void (*)();

// The callback of a module that has nothing to release.
inline void NoOpModuleCallback() {}

struct ModuleDependency {
    std::uint16_t module = 0;  // index of the needed module
    ModuleDependency* next = nullptr;
};

struct ModuleRecord {
    const char* name = nullptr;  // inside the name pool
    std::uint16_t index = 0;
    std::int32_t count = 0;
    ModuleCallback callback = nullptr;  // null once it has run
    std::uint16_t needsCount = 0;
    ModuleDependency* needs = nullptr;
};

struct ModuleCapacity {
    std::size_t records;
    std::size_t namePool;
    std::size_t dependencyNodes;
    std::size_t hashEntries;  // a power of two
};

inline constexpr ModuleCapacity kModuleCapacity{32, 1024, 128, 64};

// The module name hash: 32-bit FNV-style, with 0 (a free hash entry) mapped to 1.
constexpr std::uint32_t ModuleNameHash(const char* name) noexcept {
    std::uint32_t hash = 16777619u;
    for (; *name != '\0'; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
    return hash == 0 ? 1 : hash;
}

template <ModuleCapacity Capacity = kModuleCapacity>
class ModuleTables {
    static_assert(Capacity.hashEntries > 0 && (Capacity.hashEntries & (Capacity.hashEntries - 1)) == 0,
                  "the hash table is probed with a mask");
    static_assert(Capacity.records <= 0xFFFF && Capacity.dependencyNodes > 0 && Capacity.namePool > 0);

public:
    constexpr ModuleTables() noexcept = default;
    ModuleTables(const ModuleTables&) = delete;
    ModuleTables& operator=(const ModuleTables&) = delete;

    // Finds or creates the module and takes one reference; null when the name
    // cannot be registered (a table is full).
    ModuleRecord* AddRef(const char* name) {
        ModuleRecord* record = FindOrCreate(name);
        if (record != nullptr) ++record->count;
        return record;
    }

    // Drops one reference, then runs the shutdown pass; true when the pass shut
    // anything down.
    bool Release(const char* name) {
        ModuleRecord* record = FindOrCreate(name);
        if (record != nullptr) --record->count;
        return RunShutdownPass();
    }

    void SetCallback(const char* name, ModuleCallback callback) {
        ModuleRecord* record = FindOrCreate(name);
        if (record != nullptr) record->callback = callback;
    }

    // Declares that `dependent` needs `needed`: the needed module keeps one
    // reference until the dependent has shut down. An edge is added only once.
    bool AddDependency(const char* dependent, const char* needed) {
        ModuleRecord* from = FindOrCreate(dependent);
        ModuleRecord* to = FindOrCreate(needed);
        if (from == nullptr || to == nullptr) return false;
        ModuleDependency** link = &from->needs;
        for (; *link != nullptr; link = &(*link)->next) {
            if ((*link)->module == to->index) return true;
        }
        if (nodesUsed_ == Capacity.dependencyNodes) {
            ReportFull("dependency", needed);
            return false;
        }
        ModuleDependency* node = &nodes_[nodesUsed_++];
        node->module = to->index;
        node->next = nullptr;
        *link = node;
        ++from->needsCount;
        ++to->count;
        return true;
    }

    // The record of a registered module, or null.
    ModuleRecord* Find(const char* name) {
        if (name == nullptr) return nullptr;
        const Probe probe = Lookup(name, ModuleNameHash(name));
        return probe.record;
    }

    std::size_t ModuleCount() const noexcept { return recordsUsed_; }

    // Walks the hash table until a walk shuts nothing down. A module whose
    // count is below 1 runs its callback once and releases what it needs.
    bool RunShutdownPass() {
        bool changedAny = false;
        for (bool changed = true; changed;) {
            changed = false;
            for (const HashEntry& entry : hash_) {
                if (entry.hash == 0) continue;
                ModuleRecord& record = records_[entry.index];
                if (record.callback == nullptr || record.count >= 1) continue;
                const ModuleCallback callback = record.callback;
                record.callback = nullptr;
                callback();
                for (ModuleDependency* node = record.needs; node != nullptr; node = node->next) {
                    --records_[node->module].count;
                }
                record.needsCount = 0;
                record.needs = nullptr;
                changed = true;
                changedAny = true;
            }
        }
        return changedAny;
    }

private:
    struct HashEntry {
        std::uint32_t hash = 0;  // 0 marks a free entry
        std::uint16_t index = 0;
    };
    struct Probe {
        ModuleRecord* record = nullptr;  // the module, when found
        HashEntry* freeEntry = nullptr;  // where it would go, when not found
    };

    static bool NamesEqual(const char* a, const char* b) {
        for (; *a != '\0' && *a == *b; ++a, ++b) {
        }
        return *a == *b;
    }

    static void ReportFull(const char* table, const char* name) {
        std::fprintf(stderr, "ModuleRegistry - %s table full, module \"%s\" refused\n", table, name);
    }

    // Linear probing from the hash; the name decides among equal hashes. Stops
    // after one full round, so a full table cannot make it loop.
    Probe Lookup(const char* name, std::uint32_t hash) {
        constexpr std::size_t mask = Capacity.hashEntries - 1;
        for (std::size_t step = 0; step < Capacity.hashEntries; ++step) {
            HashEntry& entry = hash_[(hash + step) & mask];
            if (entry.hash == 0) return {nullptr, &entry};
            if (entry.hash == hash && NamesEqual(records_[entry.index].name, name)) {
                return {&records_[entry.index], nullptr};
            }
        }
        return {};
    }

    ModuleRecord* FindOrCreate(const char* name) {
        if (name == nullptr) return nullptr;
        const std::uint32_t hash = ModuleNameHash(name);
        const Probe probe = Lookup(name, hash);
        if (probe.record != nullptr) return probe.record;
        const char* full = probe.freeEntry == nullptr         ? "hash"
                           : recordsUsed_ == Capacity.records ? "record"
                           : !NameFits(name)                  ? "name"
                                                              : nullptr;
        if (full != nullptr) {
            ReportFull(full, name);
            return nullptr;
        }

        const auto index = static_cast<std::uint16_t>(recordsUsed_++);
        ModuleRecord& record = records_[index];
        record = ModuleRecord{};
        record.name = CopyName(name);
        record.index = index;
        record.callback = &NoOpModuleCallback;
        probe.freeEntry->hash = hash;
        probe.freeEntry->index = index;
        return &record;
    }

    static std::size_t Length(const char* name) {
        std::size_t length = 0;
        while (name[length] != '\0') ++length;
        return length;
    }

    bool NameFits(const char* name) const { return Length(name) + 1 <= Capacity.namePool - poolUsed_; }

    // Copies the name with its terminator into the pool (NameFits said it fits).
    const char* CopyName(const char* name) {
        const std::size_t size = Length(name) + 1;
        char* copy = &pool_[poolUsed_];
        for (std::size_t i = 0; i < size; ++i) copy[i] = name[i];
        poolUsed_ += size;
        return copy;
    }

    ModuleRecord records_[Capacity.records]{};
    char pool_[Capacity.namePool]{};
    ModuleDependency nodes_[Capacity.dependencyNodes]{};
    HashEntry hash_[Capacity.hashEntries]{};
    std::size_t recordsUsed_ = 0;
    std::size_t poolUsed_ = 0;
    std::size_t nodesUsed_ = 0;
};

}  // namespace Quillmar
