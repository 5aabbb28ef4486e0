// The resolver behind the stubs of tools/lazy_stubs.py: programs linked with those stubs instead
// of a library open the library when one of its functions is first called. Two threads may
// resolve the same function at once; both store the same address.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

struct LazySymbol {
    const char* name;
    const char* library;
    void** slot;
};

}  // namespace

extern "C" void* harlum_lazy_resolve(const LazySymbol* symbol) {
    void* library = ::dlopen(symbol->library, RTLD_NOW | RTLD_GLOBAL);
    void* address = library ? ::dlsym(library, symbol->name) : nullptr;
    if (!address) {
        // The call cannot go on: a missing system library is an installation fault.
        const char* why = ::dlerror();
        std::fprintf(stderr, "cannot load %s from %s: %s\n", symbol->name, symbol->library, why ? why : "not found");
        std::abort();
    }
    std::atomic_ref<void*>(*symbol->slot).store(address, std::memory_order_release);
    return address;
}
