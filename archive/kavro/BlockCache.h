#pragma once
// A read cache of four 1 MiB blocks, least recently used first out, in
// front of an archive's stream or a loose file (flag 0x80). Reads that start
// or end inside a block go through the cache; whole blocks in between are
// read directly.

#include <memory>

#include "archive/kavro/ArchiveStream.h"

namespace Quillmar::Kavro {

std::unique_ptr<ArchiveStream> WithBlockCache(std::unique_ptr<ArchiveStream> lower);

}  // namespace Quillmar::Kavro
