#pragma once
// Helpers of the file-layer tests: a scratch folder, whole-file reads and
// writes done with the standard library (not with the code under test), the
// newest error text, and fault injection through the system-call table.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/file/SystemCalls.h"

namespace Quillmar::Testing {

// A fresh folder under the temporary folder, removed with all it holds.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  // The folder's path joined with a relative name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteWholeFile(const std::string& path, const std::string& content);
std::string ReadWholeFile(const std::string& path);
bool Exists(const std::string& path);
std::int64_t AllocatedBytes(const std::string& path);

// The message of the newest entry of the calling thread's error chain, ""
// when there is none.
std::string NewestErrorMessage();
// Clears the calling thread's last error and its chain.
void ClearErrors();

// What the faulty system calls do; each field left at its default lets the
// real call run.
struct Faults {
  int writeError = 0;          // errno of write and pwrite
  bool writeNothing = false;   // write and pwrite accept no byte
  int truncateError = 0;       // errno of ftruncate
  int fallocateError = 0;      // errno of fallocate
  int descriptorStatError = 0; // errno of statx on a descriptor
  int renameError = 0;         // errno of renameat2
  std::size_t readLimit = 0;   // most bytes per read and pread
  // Called before each pread with its running number (from 1).
  void (*beforePread)(int call) = nullptr;
  std::vector<std::size_t> preadSizes;  // sizes asked of pread
  std::vector<std::size_t> pwriteSizes; // sizes given to pwrite
};

// Installs the faulty table while it lives; `faults` starts at the defaults.
class FaultInjection {
 public:
  FaultInjection();
  ~FaultInjection();
  FaultInjection(const FaultInjection&) = delete;
  FaultInjection& operator=(const FaultInjection&) = delete;

  Faults& faults;

 private:
  const File::Posix::SystemCalls* previous_;
};

}  // namespace Quillmar::Testing
