#include "core/file/FileStack.h"
#include "core/file/PosixLayer.h"

namespace Quillmar {

// The bottom layer implements every operation.
const FileTemplate FileStack::PosixLayer = MakeFileTemplate<File::Posix::Slots>();

}  // namespace Quillmar
