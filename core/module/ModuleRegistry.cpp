#include "core/module/ModuleRegistry.h"

namespace Quillmar {

namespace {
constinit ModuleRegistry::Tables processTables;
}  // namespace

ModuleRegistry::Tables& ModuleRegistry::Process() noexcept { return processTables; }

}  // namespace Quillmar
