/*
 * Keeps one settings record per log type and lets record 0 stand in for what a type leaves unset,
 * the base directory excepted. Include has to grow the table to a type before SetOption accepts it
 * or a getter is asked about it, since the getters index without a range check. The setters and
 * ClearOption write a type's own fields, while the getters combine them with record 0 on each
 * call, so a change to type 0 shows at once in types without a value of their own.
 */
#include "core/log/LogTypeTable.h"

#include <algorithm>

namespace Quillmar::Log {

namespace {

constexpr std::uint32_t kDefaultOpenTimeLimit = 30000;
constexpr std::uint32_t kDefaultIdleLimit = 15000;
constexpr std::uint32_t kShortOpenTimeLimit = 1;
constexpr std::int32_t kFirstTableSize = 5;

// Zero or null counts as unset, so a real 0 cannot override type 0: type 4's open limit of 0 gives
// 30000, while type 1's own 1 stays 1.
template <class Value>
Value Either(Value own, Value fallback) {
    return own ? own : fallback;
}

}  // namespace

LogTypeTable::LogTypeTable() : types_(kFirstTableSize) {
    LogTypeInfo& zero = types_[0];
    zero.fopenMode = "a";
    zero.newFileHeader = &Log::NewFileHeader;
    zero.reopenHeader = &Log::ReopenHeader;
    zero.openTimeLimit = kDefaultOpenTimeLimit;
    zero.idleLimit = kDefaultIdleLimit;

    // These are copies, not links: types 1 to 3 own their mode, builders and limits from here on,
    // so changing type 0's idle limit later leaves their 15000 in place, while type 4 follows the
    // change.
    types_[1] = zero;
    types_[1].openTimeLimit = kShortOpenTimeLimit;
    types_[2] = types_[1];
    types_[3] = zero;
    types_[3].disabled = true;
}

bool LogTypeTable::Include(std::int32_t type) {
    if (type < 0 || type > kMaxLogType) return false;
    // Reached only for a type outside the table, so the resize grows and never shrinks: type 9
    // gives 10 entries. It may move the records, which invalidates references and views into them.
    if (!Contains(type)) types_.resize(static_cast<std::size_t>(std::max(type, 4)) + 1);
    return true;
}

bool LogTypeTable::Contains(std::int32_t type) const {
    return type >= 0 && static_cast<std::size_t>(type) < types_.size();
}

bool LogTypeTable::SetOption(std::int32_t type, std::int32_t option, std::int32_t value) {
    if (!Contains(type)) return false;
    LogTypeInfo& info = types_[static_cast<std::size_t>(type)];
    switch (option) {
    case kOptionDisabled: info.disabled = value != 0; return true;
    case kOptionNoTimestamps: info.noTimestamps = value != 0; return true;
    case kOptionOpenTimeLimit: info.openTimeLimit = static_cast<std::uint32_t>(value); return true;
    case kOptionIdleLimit: info.idleLimit = static_cast<std::uint32_t>(value); return true;
    case kOptionFopenMode:
    case kOptionBaseDirectory:
    case kOptionNewFileHeader:
    case kOptionReopenHeader:
        // A literal 0 reaches this overload; like a null pointer it clears.
        return value == 0 && ClearOption(type, option);
    default: return false;
    }
}

bool LogTypeTable::SetOption(std::int32_t type, std::int32_t option, const char* text) {
    if (!Contains(type) || (option != kOptionFopenMode && option != kOptionBaseDirectory)) return false;
    if (text == nullptr) return ClearOption(type, option);
    LogTypeInfo& info = types_[static_cast<std::size_t>(type)];
    if (option == kOptionFopenMode) {
        info.fopenMode = text;
    } else {
        info.baseDirectory = text;
        std::replace(info.baseDirectory.begin(), info.baseDirectory.end(), '\\', '/');
    }
    return true;
}

bool LogTypeTable::SetOption(std::int32_t type, std::int32_t option, HeaderBuilder builder) {
    if (!Contains(type)) return false;
    LogTypeInfo& info = types_[static_cast<std::size_t>(type)];
    if (option == kOptionNewFileHeader) {
        info.newFileHeader = builder;
    } else if (option == kOptionReopenHeader) {
        info.reopenHeader = builder;
    } else {
        return false;
    }
    return true;
}

bool LogTypeTable::ClearOption(std::int32_t type, std::int32_t option) {
    if (!Contains(type)) return false;
    LogTypeInfo& info = types_[static_cast<std::size_t>(type)];
    switch (option) {
    case kOptionFopenMode: info.fopenMode.clear(); return true;
    case kOptionNewFileHeader: info.newFileHeader = nullptr; return true;
    case kOptionReopenHeader: info.reopenHeader = nullptr; return true;
    case kOptionBaseDirectory: info.baseDirectory.clear(); return true;
    // Only number options and unknown ones come here. SetOption handles those without calling
    // ClearOption, so the two functions cannot recurse endlessly.
    default: return SetOption(type, option, std::int32_t{0});
    }
}

std::string_view LogTypeTable::FopenMode(std::int32_t type) const {
    const std::string& own = At(type).fopenMode;
    // Both branches are strings held in the table, so no copy is made; the view stays valid only
    // until that string changes or the table grows.
    return own.empty() ? Zero().fopenMode : own;
}

HeaderBuilder LogTypeTable::NewFileHeader(std::int32_t type) const {
    return Either(At(type).newFileHeader, Zero().newFileHeader);
}

HeaderBuilder LogTypeTable::ReopenHeader(std::int32_t type) const {
    return Either(At(type).reopenHeader, Zero().reopenHeader);
}

std::uint32_t LogTypeTable::OpenTimeLimit(std::int32_t type) const {
    return Either(At(type).openTimeLimit, Zero().openTimeLimit);
}

std::uint32_t LogTypeTable::IdleLimit(std::int32_t type) const { return Either(At(type).idleLimit, Zero().idleLimit); }

// A bool has no unset state, so the two flags are combined instead: disabling type 0 disables
// every type, and a type cannot opt out.
bool LogTypeTable::IsEnabled(std::int32_t type) const { return !At(type).disabled && !Zero().disabled; }

bool LogTypeTable::IsTimestamped(std::int32_t type) const { return !At(type).noTimestamps && !Zero().noTimestamps; }

std::string_view LogTypeTable::BaseDirectory(std::int32_t type) const { return At(type).baseDirectory; }

}  // namespace Quillmar::Log
