// Stores station list files the way the update does, for the tests that
// must kill or starve the storing process.
//
//   tunelark-store-helper loop PATH A B        store A, then B, then A ... forever
//                                              (writes "r" to stdout when it starts)
//   tunelark-store-helper naive-loop PATH A B  the same with a plain overwrite
//   tunelark-store-helper limit BYTES PATH A   store A with files capped at BYTES
//
// And the start and the update of a program in PROGRAM_FOLDER, with the
// window's choice of files, run as another user when given --as UID:GID
// (the helper then starts as root):
//
//   tunelark-store-helper [--as UID:GID] update PROGRAM_FOLDER A
//                                              the update storing A
//   tunelark-store-helper [--as UID:GID] start PROGRAM_FOLDER
//                                              the start-up load; prints the
//                                              file it read and the version
//
// Exit 0 after a successful store or load, 3 with the error's text on stderr
// (for start: the load's message).
#include "TunelarkConfig.h"
#include "core/ListUpdate.h"
#include "core/StationList.h"
#include "platform/store/AtomicFileStore.h"
#include "platform/store/StationListLocation.h"

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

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

// Serves one file as the list server's answer.
class FileServer final : public tunelark::HttpGetter {
  public:
    explicit FileServer(std::string body) : body_(std::move(body)) {}
    tunelark::HttpGetResult Get(const std::string&) override { return {true, body_, {}}; }

  private:
    std::string body_;
};

int Update(const std::string& programFolder, const char* source) {
    const tunelark::StationListPlaces places = tunelark::platform::LocateStationList(programFolder);
    FileServer server(Read(source));
    tunelark::platform::StationListStore store(places.storeFolder);
    const tunelark::UpdateResult result = tunelark::DownloadAndStoreList(
        server, store,
        {"http://list.test/progs/Tunelark.txt", places.store, tunelark::config::ListKey, ""});
    if (result.outcome != tunelark::UpdateOutcome::Updated) {
        std::cerr << result.error;
        return 3;
    }
    return 0;
}

int Start(const std::string& programFolder) {
    const tunelark::StationListPlaces places = tunelark::platform::LocateStationList(programFolder);
    tunelark::StartupList list =
        tunelark::platform::ReadStartupStationList(places, tunelark::config::ListKey);
    tunelark::StationListData data;
    const bool read = tunelark::LoadStationList(
        std::move(list.read), [](std::string_view text) { std::cerr << text; }, data.decrypted,
        data.version, data.Targets());
    std::cout << list.path << '\n' << data.version << '\n';
    return read ? 0 : 3;
}

// Becomes UID:GID for good, without supplementary groups.
bool BecomeUser(const std::string& ids) {
    const auto colon = ids.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const auto uid = static_cast<uid_t>(std::stoul(ids.substr(0, colon)));
    const auto gid = static_cast<gid_t>(std::stoul(ids.substr(colon + 1)));
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
           ::setresuid(uid, uid, uid) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--as") {
        if (!BecomeUser(argv[2])) {
            std::cerr << "cannot become " << argv[2];
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "update" && argc == 4) {
        return Update(argv[2], argv[3]);
    }
    if (mode == "start" && argc == 3) {
        return Start(argv[2]);
    }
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
    std::cerr << "usage: tunelark-store-helper loop|naive-loop PATH A B | limit BYTES PATH A | "
                 "[--as UID:GID] update PROGRAM_FOLDER A | [--as UID:GID] start PROGRAM_FOLDER\n";
    return 2;
}
