#pragma once
// The settings of each log type. A field left unset (empty, null or 0) takes
// type 0's value, so a type with no settings of its own behaves as type 0.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/LogHeaders.h"

namespace Quillmar::Log {

// Option numbers of SetChannelOption, one per field of LogTypeInfo.
inline constexpr std::int32_t kOptionFopenMode = 0;      // text
inline constexpr std::int32_t kOptionNewFileHeader = 1;  // HeaderBuilder
inline constexpr std::int32_t kOptionReopenHeader = 2;   // HeaderBuilder
inline constexpr std::int32_t kOptionDisabled = 3;       // number, non-zero disables
inline constexpr std::int32_t kOptionNoTimestamps = 4;   // number, non-zero turns stamps off
inline constexpr std::int32_t kOptionOpenTimeLimit = 5;  // milliseconds
inline constexpr std::int32_t kOptionIdleLimit = 6;      // milliseconds
inline constexpr std::int32_t kOptionBaseDirectory = 7;  // text, '\' stored as '/'

struct LogTypeInfo {
    std::string fopenMode;
    HeaderBuilder newFileHeader = nullptr;
    HeaderBuilder reopenHeader = nullptr;
    bool disabled = false;
    bool noTimestamps = false;
    std::uint32_t openTimeLimit = 0;
    std::uint32_t idleLimit = 0;
    std::string baseDirectory;
};

// Highest log type the table holds: types are small numbers named in the
// code, so a larger one is a wild value that must not grow the table.
inline constexpr std::int32_t kMaxLogType = 255;

class LogTypeTable {
public:
    // Type 0 with its defaults ("a", banner, date header, 30000 ms, 15000 ms,
    // no base directory yet); types 1 and 2 as type 0 but closed after 1 ms
    // open; type 3 as type 0 but disabled; type 4 unset.
    LogTypeTable();

    // Grows the table to hold `type` (to max(type, 4) + 1 entries). A
    // negative type or one above kMaxLogType is refused.
    bool Include(std::int32_t type);
    std::size_t Count() const { return types_.size(); }

    // False for an option that does not take this kind of value, an unknown
    // option, or a type outside the table.
    bool SetOption(std::int32_t type, std::int32_t option, std::int32_t value);
    bool SetOption(std::int32_t type, std::int32_t option, const char* text);
    bool SetOption(std::int32_t type, std::int32_t option, HeaderBuilder builder);
    // Clears any option back to unset.
    bool ClearOption(std::int32_t type, std::int32_t option);

    // The effective values, type 0's where the type has none. `type` must be
    // inside the table.
    std::string_view FopenMode(std::int32_t type) const;
    HeaderBuilder NewFileHeader(std::int32_t type) const;
    HeaderBuilder ReopenHeader(std::int32_t type) const;
    std::uint32_t OpenTimeLimit(std::int32_t type) const;
    std::uint32_t IdleLimit(std::int32_t type) const;
    // Neither the type nor type 0 is disabled / turns stamps off.
    bool IsEnabled(std::int32_t type) const;
    bool IsTimestamped(std::int32_t type) const;
    // The type's own base directory (no fallback: the path rule combines them).
    std::string_view BaseDirectory(std::int32_t type) const;

private:
    bool Contains(std::int32_t type) const;
    const LogTypeInfo& Zero() const { return types_.front(); }
    const LogTypeInfo& At(std::int32_t type) const { return types_[static_cast<std::size_t>(type)]; }

    std::vector<LogTypeInfo> types_;
};

}  // namespace Quillmar::Log
