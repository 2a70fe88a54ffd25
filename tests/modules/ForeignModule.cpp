// Stand-ins for an engine module of another build: a library that exports
// both modules' entries with an interface id no build makes, and (built with
// TUNELARK_NO_ENTRY) a library with no entry at all. The loader must refuse
// both without calling into them.

#include "platform/modules/ModuleEntry.h"

#include <cstdlib>

#ifndef TUNELARK_NO_ENTRY

namespace {

void* NeverCalled() {
    std::abort();
}

} // namespace

extern "C" __attribute__((visibility("default"))) const tunelark::platform::ModuleEntry<void* (*)()>
    TunelarkPlayerModule{"0000000000000000 Qt 0.0.0", &NeverCalled};
extern "C" __attribute__((visibility("default"))) const tunelark::platform::ModuleEntry<void* (*)()>
    TunelarkPageModule{"0000000000000000 Qt 0.0.0", &NeverCalled};

#else

extern "C" __attribute__((visibility("default"))) int TunelarkSomethingElse() {
    return 0;
}

#endif
