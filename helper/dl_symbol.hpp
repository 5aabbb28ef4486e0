#pragma once
// The heavy libraries a single subcommand needs are opened on first use, so the others never map
// them; each user keeps a table of the functions it calls, filled here.

#include <dlfcn.h>

namespace trellick {

// Fills one slot of such a table from an opened library; false when the library lacks the name.
template <class Fn>
bool dl_symbol(void* library, Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(dlsym(library, name));
    return slot != nullptr;
}

}  // namespace trellick
