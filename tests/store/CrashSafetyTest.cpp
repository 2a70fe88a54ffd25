// The station list file under a storing process that is killed at random
// moments, or that runs out of file space (also on a real full ext4 file
// system): it always holds the old list or the new one, never a mix.
#include "ListFixtures.h"
#include "Processes.h"

#include "platform/store/AtomicFileStore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tunelark::test {
namespace {

// Two large lists of the same length, so that a torn file cannot pass for
// either by its size.
std::string BigList(std::string_view version) {
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        names.push_back("Station " + std::string(version) + " " + std::to_string(i));
    }
    return Whole(PlainList(version, names));
}

struct KillRun {
    int old = 0;
    int fresh = 0;
    int torn = 0;
};

// Starts the helper in `mode` over and over, kills it after a random moment
// and sorts what the file holds afterwards.
KillRun KillRepeatedly(const std::string& mode, int rounds, bool stopAtFirstTear) {
    TempDir dir;
    const std::string path = dir.File(StationListFileName);
    const std::string a = dir.File("a.list");
    const std::string b = dir.File("b.list");
    static const std::string listA = BigList("A");
    static const std::string listB = BigList("B");
    WriteBytes(a, listA);
    WriteBytes(b, listB);
    WriteBytes(path, listA);

    std::mt19937 random(12345);
    // Kill moments spread over about three stores, however fast the disk
    // syncs here, so that both lists get stored between the kills.
    const auto start = std::chrono::steady_clock::now();
    platform::AtomicFileStore().Replace(path, listA);
    const auto storeUs = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    long maxDelayUs = 3 * storeUs + 1000;
    KillRun run;
    // On a loaded machine a store takes longer than the one measured: the
    // kill moments spread further until both lists have been seen (or
    // shorter, while only the new one is), within a bounded number of rounds.
    for (int i = 0;
         i < rounds || (!stopAtFirstTear && (run.old == 0 || run.fresh == 0) && i < 10 * rounds);
         ++i) {
        if (i > 0 && i % 20 == 0 && !stopAtFirstTear) {
            if (run.fresh == 0) {
                maxDelayUs *= 2;
            } else if (run.old == 0) {
                maxDelayUs = std::max(1000L, maxDelayUs / 2);
            }
        }
        std::uniform_int_distribution<long> delayUs(0, maxDelayUs);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            break;
        }
        const pid_t pid = Spawn({TUNELARK_STORE_HELPER, mode, path, a, b}, {.out = ready[1]});
        ::close(ready[1]);
        if (pid < 0) {
            ::close(ready[0]);
            ADD_FAILURE() << "cannot start the helper";
            break;
        }
        // Returns at the helper's "r", or at its end if it dies first.
        char signal = 0;
        (void)::read(ready[0], &signal, 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string now = ReadBytes(path);
        if (now == listA) {
            ++run.old;
        } else if (now == listB) {
            ++run.fresh;
        } else {
            ++run.torn;
            if (stopAtFirstTear) {
                break;
            }
        }
    }
    return run;
}

TEST(CrashSafety, KilledWhileStoringLeavesTheOldOrTheNewList) {
    const KillRun run = KillRepeatedly("loop", 60, false);
    EXPECT_EQ(run.torn, 0) << run.old << " old, " << run.fresh << " new";
    // Both lists were seen, so the kills landed while stores were running.
    EXPECT_GT(run.old, 0);
    EXPECT_GT(run.fresh, 0);
}

// The harness above can see a tear: a plain overwrite, killed the same way,
// soon leaves a mix.
TEST(CrashSafety, HarnessCatchesAPlainOverwrite) {
    const KillRun run = KillRepeatedly("naive-loop", 60, true);
    EXPECT_GT(run.torn, 0);
}

TEST(CrashSafety, FileSpaceRunningOutKeepsTheOldList) {
    TempDir dir;
    const std::string path = dir.File(StationListFileName);
    const std::string source = dir.File("new.list");
    WriteBytes(path, OldList);
    const std::string big = BigList("B");
    WriteBytes(source, big);

    const pid_t pid =
        Spawn({TUNELARK_STORE_HELPER, "limit", std::to_string(big.size() / 2), path, source});
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(ReadBytes(path), OldList);
    // The half-written temporary file is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

// Runs a command to its end; its output when it exits with 0.
std::optional<std::string> Command(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t pid = Spawn(args, {.out = out[1]});
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; pid > 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

std::string SystemTool(const char* name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = std::string(folder) + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// A small ext4 file system (8 MiB, 1 KiB blocks, 128 inodes, no blocks kept
// for root) in an image file on a loop device, mounted at Folder() for its
// lifetime. `Unavailable()` says why when this machine cannot make one.
class Ext4Image {
  public:
    explicit Ext4Image(const TempDir& dir)
        : image_(dir.File("ext4.img")), folder_(dir.File("mnt")) {
        why_ = Make();
    }
    ~Ext4Image() {
        if (mounted_ && ::umount2(folder_.c_str(), 0) != 0) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
        if (!device_.empty()) {
            Command({losetup_, "--detach", device_});
        }
    }
    Ext4Image(const Ext4Image&) = delete;
    Ext4Image& operator=(const Ext4Image&) = delete;

    const std::string& Unavailable() const { return why_; }
    const std::string& Folder() const { return folder_; }

  private:
    // Gives why not when it cannot.
    std::string Make() {
        if (::geteuid() != 0) {
            return "needs root to attach a loop device and mount it";
        }
        const std::string mkfs = SystemTool("mkfs.ext4");
        losetup_ = SystemTool("losetup");
        if (mkfs.empty() || losetup_.empty()) {
            return "needs mkfs.ext4 and losetup (packages e2fsprogs and mount)";
        }
        WriteBytes(image_, "");
        std::filesystem::resize_file(image_, 8 << 20);
        if (!Command({mkfs, "-q", "-F", "-b", "1024", "-N", "128", "-m", "0", image_})) {
            return "mkfs.ext4 failed";
        }
        const std::optional<std::string> device = Command({losetup_, "--find", "--show", image_});
        if (!device) {
            return "no loop device could be attached";
        }
        device_ = device->substr(0, device->find('\n'));
        std::filesystem::create_directory(folder_);
        if (::mount(device_.c_str(), folder_.c_str(), "ext4", 0, nullptr) != 0) {
            return std::string("cannot mount the image: ") + std::strerror(errno);
        }
        mounted_ = true;
        return {};
    }

    std::string image_;
    std::string folder_;
    std::string losetup_;
    std::string device_;
    bool mounted_ = false;
    std::string why_;
};

// Writes `file` until the file system has no block left: delayed allocation
// can free a few blocks once the data is on the disk, so it fills again
// after each flush until a write fails at once.
void FillBlocks(const std::string& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    for (int round = 0; round < 20; ++round) {
        bool wrote = false;
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
            wrote = true;
        }
        ASSERT_EQ(errno, ENOSPC);
        ::fsync(fd);
        if (!wrote && ::write(fd, "f", 1) < 0) {
            break;
        }
    }
    ::close(fd);
}

// Makes empty files until no inode is left.
void FillInodes(const std::string& folder) {
    for (int i = 0;; ++i) {
        const int fd = ::open((folder + "/i" + std::to_string(i)).c_str(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            ASSERT_EQ(errno, ENOSPC);
            break;
        }
        ::close(fd);
    }
}

// A real block file system run out of blocks, and out of inodes: the store
// fails with its text, the old list stays byte for byte, no temporary file
// is left; once there is room again the same store succeeds.
TEST(CrashSafety, FullExt4KeepsTheOldList) {
    for (const bool inodes : {false, true}) {
        SCOPED_TRACE(inodes ? "no inode left" : "no block left");
        TempDir dir;
        Ext4Image fs(dir);
        if (!fs.Unavailable().empty()) {
            GTEST_SKIP() << fs.Unavailable();
        }
        const std::string path = fs.Folder() + "/" + std::string(StationListFileName);
        WriteBytes(path, OldList);
        const std::string big = BigList("B");
        if (inodes) {
            FillInodes(fs.Folder());
        } else {
            FillBlocks(fs.Folder() + "/filler");
        }
        const auto entries = [&] {
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(fs.Folder())) {
                names.push_back(e.path().filename().string());
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> before = entries();

        try {
            platform::AtomicFileStore().Replace(path, big);
            ADD_FAILURE() << "stored on a full file system";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind(std::string(inodes ? "Cannot create file" : "Cannot write file") +
                                     " \"" + path + "\". ",
                                 0),
                      0u)
                << text;
            EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
        }
        EXPECT_EQ(ReadBytes(path), OldList);
        EXPECT_EQ(entries(), before);

        for (const std::string& name : before) {
            if (name != StationListFileName && name != "lost+found") {
                std::filesystem::remove(fs.Folder() + "/" + name);
            }
        }
        EXPECT_NO_THROW(platform::AtomicFileStore().Replace(path, big));
        EXPECT_EQ(ReadBytes(path), big);
    }
}

} // namespace
} // namespace tunelark::test
