#include "core/module/ModuleRegistry.h"

#include <type_traits>

namespace Quillmar {

namespace {
// Static destruction must leave the tables alone: releases still arrive from
// the exit list after it.
static_assert(std::is_trivially_destructible_v<ModuleRegistry::Tables>);
constinit ModuleRegistry::Tables processTables;
}  // namespace

ModuleRegistry::Tables& ModuleRegistry::Process() noexcept { return processTables; }

}  // namespace Quillmar
