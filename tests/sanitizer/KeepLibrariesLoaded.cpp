// Linked into every test program of the sanitizer build (TUNELARK_KEEP_LIBRARIES_LOADED):
// dlclose does nothing, so no shared library is unmapped before the leak
// check at exit. A leak from a library that was unloaded shows no module at
// all ("<unknown module>"), and a suppression, which matches module names,
// cannot name it; kept mapped, every leak report names its library and the
// suppressions in lsan.supp apply whatever else the machine has installed.
// The executable's definition takes the place of the C library's for every
// caller: Qt's plug-in loader, the GL and font libraries, Chromium.

extern "C" int dlclose(void*) noexcept;

extern "C" int dlclose(void*) noexcept {
    return 0;
}
