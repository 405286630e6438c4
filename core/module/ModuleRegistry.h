#pragma once
// The process-wide module registry and the static references that hold
// modules alive. Registrations are made by static objects while the process
// starts and released while it exits, on one thread, so there is no lock.

#include "core/module/ModuleTables.h"

namespace Quillmar {

class ModuleRegistry {
public:
    using Tables = ModuleTables<kModuleCapacity>;

    static ModuleRecord* AddRef(const char* name) { return Process().AddRef(name); }
    static bool Release(const char* name) { return Process().Release(name); }
    static void SetCallback(const char* name, ModuleCallback callback) { Process().SetCallback(name, callback); }
    static bool AddDependency(const char* dependent, const char* needed) {
        return Process().AddDependency(dependent, needed);
    }

    // The tables behind the static functions; usable during static initialisation.
    static Tables& Process() noexcept;
};

// Holds one reference on a module from construction until Release or
// destruction, whichever comes first.
class ModuleRef {
public:
    // A plain reference: the module's callback is left as it is.
    explicit ModuleRef(const char* name) : name_(name) { ModuleRegistry::AddRef(name); }
    // A reference that also attaches the module's shutdown callback.
    ModuleRef(const char* name, ModuleCallback callback) : ModuleRef(name) {
        ModuleRegistry::SetCallback(name, callback);
    }
    ModuleRef(const ModuleRef&) = delete;
    ModuleRef& operator=(const ModuleRef&) = delete;
    ~ModuleRef() { Release(); }

    // Drops the reference; a second call does nothing.
    void Release() {
        const char* name = name_;
        name_ = nullptr;
        if (name != nullptr) ModuleRegistry::Release(name);
    }

private:
    const char* name_;
};

}  // namespace Quillmar
