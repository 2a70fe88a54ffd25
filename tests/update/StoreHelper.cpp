// Stores station list files the way the update does, for the tests that
// must kill or starve the storing process.
//
//   tunelark-store-helper loop PATH A B        store A, then B, then A ... forever
//                                              (writes "r" to stdout when it starts)
//   tunelark-store-helper naive-loop PATH A B  the same with a plain overwrite
//   tunelark-store-helper limit BYTES PATH A   store A with files capped at BYTES
//
// Exit 0 after a successful store, 3 with the error's text on stderr.
#include "platform/AtomicFileStore.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string Read(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return std::move(out).str();
}

void NaiveStore(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    tunelark::platform::AtomicFileStore store;
    if ((mode == "loop" || mode == "naive-loop") && argc == 5) {
        const std::string contents[2] = {Read(argv[3]), Read(argv[4])};
        // Tells the test that storing starts now.
        std::cout << 'r' << std::flush;
        for (unsigned i = 0;; ++i) {
            if (mode == "loop") {
                store.Replace(argv[2], contents[i % 2]);
            } else {
                NaiveStore(argv[2], contents[i % 2]);
            }
        }
    }
    if (mode == "limit" && argc == 5) {
        // A write past the limit fails with EFBIG instead of killing us:
        // the closest thing to a full disk that needs no privileges.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = std::strtoul(argv[2], nullptr, 10);
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            store.Replace(argv[3], Read(argv[4]));
            return 0;
        } catch (const std::exception& e) {
            std::cerr << e.what();
            return 3;
        }
    }
    std::cerr << "usage: tunelark-store-helper loop|naive-loop PATH A B | limit BYTES PATH A\n";
    return 2;
}
