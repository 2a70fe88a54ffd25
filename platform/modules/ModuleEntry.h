#pragma once

// What crosses the boundary between the window and an engine module besides
// the engine's own interface; included by both sides.

namespace tunelark::platform {

// The one symbol a module exports: the interface it was built against, then
// its factory. `interfaceId` stays the first member whatever else changes, so
// that a module of any build can be asked which interface it speaks before
// anything else in it is used.
template <class Factory> struct ModuleEntry {
    const char* interfaceId;
    Factory create;
};

// An engine interface names its module through a description with:
//   using Engine = the interface class;
//   using Factory = Engine* (*)(...);
//   static constexpr char module[] = file name without prefix and suffix;
//   static constexpr char entry[] = the exported ModuleEntry's symbol;
//   static constexpr const char* id = the interface's build-time id;
//   static constexpr char missing[] = what to report when no engine is made.
// The id is a digest of the interface's headers made by the build (see
// tunelark_interface_id in platform/CMakeLists.txt), so a module built
// against another layout is refused instead of called.

} // namespace tunelark::platform
