#pragma once
// Window classes: a name (compared without ASCII case) and its procedure.

#include <string_view>

#include "platform/window/Types.h"

namespace Quillmar::Win {

// False when the name is empty, the procedure null or the class exists.
bool RegisterWindowClass(std::string_view name, WindowProc procedure);
// The class procedure; null when no such class is registered.
WindowProc FindWindowClass(std::string_view name);

}  // namespace Quillmar::Win
