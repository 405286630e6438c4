/*
 * Counts nested scopes per thread, so that just the outermost constructor resets the arena they
 * all share.
 */
#include "archive/compress/ArenaScope.h"

namespace System_KComp::Detail {

namespace {
thread_local int codecDepth = 0;
}

ArenaScope::ArenaScope() : arena_(Quillmar::ThreadLocalStorage::GetCodecArena()) {
    if (codecDepth++ == 0) Quillmar::AllocatorStacks::ResetArena(arena_);
}

ArenaScope::~ArenaScope() { --codecDepth; }

}  // namespace System_KComp::Detail
