#pragma once
// Resets the calling thread's codec arena when the outermost codec call on
// the thread begins. A codec reached again while an outer one still holds
// arena blocks (a table reload inside a failing read) keeps bumping from
// where the outer call left off instead of handing out its blocks twice.

#include "core/memory/CodecArena.h"

namespace System_KComp::Detail {

class ArenaScope {
public:
    ArenaScope();
    ~ArenaScope();
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

    Quillmar::CodecArena* arena() const { return arena_; }

private:
    Quillmar::CodecArena* arena_;
};

}  // namespace System_KComp::Detail
