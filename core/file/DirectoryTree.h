#pragma once
// Emptying and removing directory trees, and creating folders outside the
// file-layer stack.

#include <string_view>

namespace Quillmar::File {

// Deletes everything inside the directory, going on after a failure; true
// when the walk completed and nothing failed. A symbolic link is removed,
// never followed, and a path that is itself a link is refused. `force` is
// kept for callers: removing a file on Linux never needs write permission
// on it, so read-only files go like any other.
bool EmptyDirectory(const char* path, bool force);
// EmptyDirectory, then the directory itself.
bool RemoveTree(const char* path, bool force);

// Creates the folder (0755) directly on the system, with the path taken as it
// stands; with `recursive` every missing parent too. True when the path is a
// folder afterwards; a file on the way fails. A final separator names the
// same folder.
bool CreateFolderDirect(std::string_view path, bool recursive);

// Creates one folder (0755) directly on the system; true as well when the
// path already is a folder.
bool CreateDirectoryDirect(const char* path);

}  // namespace Quillmar::File
