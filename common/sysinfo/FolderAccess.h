#pragma once

#include <string>

namespace Quillmar::App {

enum FolderRights : unsigned {
    kFolderRead = 1,
    kFolderWrite = 2,
    kFolderExecute = 4,
};

// Whether the calling process may use the folder with every right asked for
// (only the three low bits count). The kernel decides, with the effective
// user and its permission bits and access lists; false when the folder
// cannot be checked.
bool HasFolderAccess(const std::string& folder, unsigned rights);

}  // namespace Quillmar::App
