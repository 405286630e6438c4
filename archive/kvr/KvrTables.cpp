/*
 * Translates the hash, block and extended tables between stored bytes and entries, and finds names
 * in a hash table. Decoding the first two runs in the order decipher, decompress, split into
 * fields; encoding runs it backwards, and both directions must agree on the keys and on the rule
 * that stored bytes shorter than the entries are compressed. The extended table is neither
 * enciphered nor compressed, and joins the block entries only when the in-memory blocks are built.
 * Name lookup depends on the entries being placed by the same probe sequence that it follows.
 */
#include "archive/kvr/KvrTables.h"

#include <cstring>

#include "archive/compress/Compress.h"
#include "archive/kvr/KvrCipher.h"
#include "core/hash/MD5.h"

namespace Quillmar::Kvr {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Deciphers a copy of the stored bytes and, when they are shorter than the
// entries, decompresses them into entriesSize bytes.
TableError Unpack(std::span<const std::uint8_t> stored, std::uint64_t entriesSize, std::uint32_t key, bool cipher,
                  Bytes& entries, bool& compressed) {
    if (stored.size() > entriesSize) return TableError::kSize;
    if (stored.empty() && entriesSize > 0) return TableError::kSize;
    // Limits the allocation below to a fixed multiple of the bytes actually supplied, so a large
    // count with little data behind it is refused early.
    if (entriesSize > stored.size() * kMaxTableExpansion) return TableError::kSize;
    Bytes scratch(stored.begin(), stored.end());
    if (cipher) CipherWords(scratch, key);
    // No flag records compression; the shorter length is the only sign. A table of 0 entries with
    // no stored bytes counts as uncompressed and succeeds.
    compressed = stored.size() < entriesSize;
    if (!compressed) {
        entries = std::move(scratch);
        return TableError::kNone;
    }
    entries.assign(entriesSize, 0);
    std::size_t length = entries.size();
    if (!System_KComp::Decompress(entries.data(), length, scratch.data(), scratch.size()) || length != entriesSize)
        return TableError::kDecompress;
    return TableError::kNone;
}

Bytes Pack(Bytes serialised, bool compress, std::uint32_t key) {
    if (compress && serialised.size() > 1) {
        // The buffer is no larger than the input, so the stored form cannot outgrow the entries, a
        // size Unpack would refuse. If compression fails, the plain bytes are kept.
        Bytes stored(serialised.size());
        std::size_t length = stored.size();
        int flag = 0;
        const System_KComp::Method zlib{System_KComp::kTypeZlib, 0};
        if (System_KComp::Compress(stored.data(), length, flag, serialised.data(), serialised.size(), {&zlib, 1})) {
            stored.resize(length);
            serialised = std::move(stored);
        }
    }
    // The cipher goes over the final stored form, which is why Unpack deciphers before it
    // decompresses.
    CipherWords(serialised, key);
    return serialised;
}

}  // namespace

TableError DecodeHashTable(std::span<const std::uint8_t> stored, std::uint32_t count, std::uint32_t blockCount,
                           std::vector<HashEntry>& entries, bool& compressed) {
    Bytes bytes;
    if (const TableError e = Unpack(stored, std::uint64_t{kEntrySize} * count, HashTableKey(), true, bytes, compressed);
        e != TableError::kNone)
        return e;
    std::vector<HashEntry> table(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = bytes.data() + std::size_t{kEntrySize} * i;
        HashEntry& entry = table[i];
        entry.check1 = Read32(p);
        entry.check2 = Read32(p + 4);
        entry.locale = Read16(p + 8);
        entry.platform = p[10];
        entry.reserved = 0;
        entry.blockIndex = Read32(p + 12);
        // The two marker values are exempt from the range check; any other index is below
        // blockCount once the table is accepted.
        if (entry.blockIndex != kHashEmpty && entry.blockIndex != kHashDeleted && entry.blockIndex >= blockCount)
            return TableError::kBlockIndex;
    }
    // The caller's entries are replaced only after every entry passed, though compressed may
    // already be set when an error is returned.
    entries = std::move(table);
    return TableError::kNone;
}

TableError DecodeBlockTable(std::span<const std::uint8_t> stored, std::uint32_t count, std::vector<BlockEntry>& entries,
                            bool& compressed) {
    Bytes bytes;
    if (const TableError e =
            Unpack(stored, std::uint64_t{kEntrySize} * count, BlockTableKey(), true, bytes, compressed);
        e != TableError::kNone)
        return e;
    std::vector<BlockEntry> table(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = bytes.data() + std::size_t{kEntrySize} * i;
        table[i] = {Read32(p), Read32(p + 4), Read32(p + 8), Read32(p + 12)};
    }
    entries = std::move(table);
    return TableError::kNone;
}

TableError DecodeExtendedTable(std::span<const std::uint8_t> stored, std::uint32_t count,
                               std::vector<std::uint16_t>& highWords) {
    // The length must be exact, 6 bytes for 3 blocks, since this table has no compressed form.
    if (stored.size() != std::uint64_t{2} * count) return TableError::kSize;
    highWords.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) highWords[i] = Read16(stored.data() + 2 * std::size_t{i});
    return TableError::kNone;
}

bool TableDigestMatches(std::span<const std::uint8_t> stored, const Digest& digest) {
    Digest actual;
    // The digest covers the bytes as stored, still enciphered and perhaps compressed, so it can be
    // compared before any decoding.
    MD5::HashBuffer(actual, stored.data(), stored.size());
    return actual == digest;
}

std::vector<KvrBlock> BuildBlocks(std::span<const BlockEntry> entries, std::span<const std::uint16_t> highWords) {
    std::vector<KvrBlock> blocks(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        blocks[i].position = entries[i].position;
        // A high word of 1 with a low position of 0x200 gives 0x100000200. Blocks without a high
        // word stay below 4 GiB.
        if (i < highWords.size()) blocks[i].position |= std::uint64_t{highWords[i]} << 32;
        blocks[i].storedSize = entries[i].storedSize;
        blocks[i].fileSize = entries[i].fileSize;
        blocks[i].flags = entries[i].flags;
    }
    return blocks;
}

std::vector<std::uint8_t> EncodeHashTable(std::span<const HashEntry> entries, bool compress) {
    Bytes bytes(entries.size() * kEntrySize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* p = bytes.data() + kEntrySize * i;
        Write32(p, entries[i].check1);
        Write32(p + 4, entries[i].check2);
        Write16(p + 8, entries[i].locale);
        p[10] = entries[i].platform;
        p[11] = entries[i].reserved;
        Write32(p + 12, entries[i].blockIndex);
    }
    return Pack(std::move(bytes), compress, HashTableKey());
}

std::vector<std::uint8_t> EncodeBlockTable(std::span<const BlockEntry> entries, bool compress) {
    Bytes bytes(entries.size() * kEntrySize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* p = bytes.data() + kEntrySize * i;
        Write32(p, entries[i].position);
        Write32(p + 4, entries[i].storedSize);
        Write32(p + 8, entries[i].fileSize);
        Write32(p + 12, entries[i].flags);
    }
    return Pack(std::move(bytes), compress, BlockTableKey());
}

std::vector<std::uint8_t> EncodeExtendedTable(std::span<const std::uint16_t> highWords) {
    Bytes bytes(highWords.size() * 2);
    for (std::size_t i = 0; i < highWords.size(); ++i) Write16(bytes.data() + 2 * i, highWords[i]);
    return bytes;
}

std::uint32_t HashStartIndex(std::string_view name, std::uint32_t count) {
    // count must be a power of two, as the mask stands in for a remainder: 1024 slots keep the low
    // 10 bits.
    return KvrNameHash(name, HashType::kTableIndex) & (count - 1);
}

std::int64_t LookupName(std::span<const HashEntry> table, std::string_view name, std::uint16_t locale,
                        std::uint8_t platform) {
    if (table.empty()) return -1;
    const auto count = static_cast<std::uint32_t>(table.size());
    const std::uint32_t start = HashStartIndex(name, count);
    const std::uint32_t check1 = KvrNameHash(name, HashType::kCheck1);
    const std::uint32_t check2 = KvrNameHash(name, HashType::kCheck2);
    std::int64_t fallback = -1;
    std::uint32_t index = start;
    do {
        const HashEntry& entry = table[index];
        // An empty slot ends the search, because placing the name would have used that slot. A
        // deleted slot does not: names placed after it may lie further on.
        if (entry.blockIndex == kHashEmpty) break;
        if (entry.blockIndex != kHashDeleted && entry.check1 == check1 && entry.check2 == check2) {
            if (entry.locale == locale && entry.platform == platform) return index;
            // Only the first neutral match is kept, and the search goes on for an exact one. If
            // slot 5 holds the name with locale 0 and slot 6 holds it with the wanted locale, both
            // with the wanted platform, the answer is 6.
            if (fallback < 0 && (entry.locale == 0 || entry.locale == locale) &&
                (entry.platform == 0 || entry.platform == platform))
                fallback = index;
        }
        // The index wraps at the end of the table, and the loop ends back at start, so a table
        // without empty slots is searched just once.
        index = (index + 1) & (count - 1);
    } while (index != start);
    return fallback;
}

}  // namespace Quillmar::Kvr
