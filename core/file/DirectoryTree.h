#pragma once
// Emptying and removing directory trees, and creating a folder outside the
// file-layer stack.

namespace Quillmar::File {

// Deletes everything inside the directory, going on after a failure; true
// when the walk completed and nothing failed. A symbolic link is removed,
// never followed, and a path that is itself a link is refused. `force` is
// kept for callers: removing a file on Linux never needs write permission
// on it, so read-only files go like any other.
bool EmptyDirectory(const char* path, bool force);
// EmptyDirectory, then the directory itself.
bool RemoveTree(const char* path, bool force);

// Creates one folder (0755) directly on the system; true as well when the
// path already is a folder.
bool CreateDirectoryDirect(const char* path);

}  // namespace Quillmar::File
