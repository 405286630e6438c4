/*
 * Translates the rights bits into one faccessat call, which succeeds only if all requested rights
 * are granted.
 */
#include "common/sysinfo/FolderAccess.h"

#include <fcntl.h>
#include <unistd.h>

namespace Quillmar::App {

bool HasFolderAccess(const std::string& folder, unsigned rights) {
    if (folder.empty()) return false;
    // F_OK is 0, so without rights bits only existence is tested.
    int mode = F_OK;
    if (rights & kFolderRead) mode |= R_OK;
    if (rights & kFolderWrite) mode |= W_OK;
    if (rights & kFolderExecute) mode |= X_OK;
    return ::faccessat(AT_FDCWD, folder.c_str(), mode, AT_EACCESS) == 0;
}

}  // namespace Quillmar::App
