#include <algorithm>

#include "core/file/FileStack.h"
#include "core/file/PosixLayer.h"

namespace Quillmar {

namespace {

constexpr FileTemplate kPosixTemplate = MakeFileTemplate<File::Posix::Slots>();
static_assert(std::ranges::none_of(kPosixTemplate.slots, [](FileSlot slot) { return slot == nullptr; }),
              "the bottom file layer implements every operation");

}  // namespace

const FileTemplate FileStack::PosixLayer = kPosixTemplate;

}  // namespace Quillmar
