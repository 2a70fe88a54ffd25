// The store of the station list: missing per-user folders are made private
// (mode 700) only once a download has succeeded and go again when the store
// fails; a failure at any step leaves the old list byte for byte and no
// temporary file, with the store's own text; the stored file is always
// readable by its owner.
#include "ListFixtures.h"

#include "platform/store/AtomicFileStore.h"
#include "platform/store/StationListLocation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tunelark::test {
namespace {

namespace fs = std::filesystem;
using platform::AtomicFileStore;
using platform::FileSystemCalls;
using platform::StationListStore;

constexpr fs::perms Private = fs::perms::owner_all;

class FailingGetter final : public HttpGetter {
  public:
    HttpGetResult Get(const std::string&) override { return {false, {}, "refused"}; }
};

class ServingGetter final : public HttpGetter {
  public:
    HttpGetResult Get(const std::string&) override { return {true, NewList, {}}; }
};

// The start-up read takes a file in pieces: it gives the lines that
// deciphering the whole content gives, or why there are none. The list is
// long enough that its text takes more than one large page, and the room
// after it is given back.
TEST(ReadStationListFile, GivesTheLinesOfTheWholeFileOrWhyNot) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 30000; ++i) {
        names.push_back("Station " + std::to_string(i));
    }
    const std::string plain = PlainList("v9", names);
    for (const std::string& content : {Whole(plain), PerLine(plain)}) {
        WriteBytes(dir.File("Tunelark.dll"), content);
        const DecipheredFile file = platform::ReadStationListFile(dir.File("Tunelark.dll"), Key);
        EXPECT_TRUE(file.read);
        EXPECT_EQ(file.error, "");
        // Compared whole, not printed.
        EXPECT_TRUE(file.decrypted.Text() ==
                    DecipherListFile(ReadBytes(dir.File("Tunelark.dll")), Key).decrypted.Text());
        EXPECT_GT(file.decrypted.Count(), 30000u);
    }
    WriteBytes(dir.File("empty.dll"), "");
    // A file that is no regular one is read through the same pieces.
    for (const std::string& path : {dir.File("empty.dll"), std::string("/dev/null")}) {
        const DecipheredFile empty = platform::ReadStationListFile(path, Key);
        EXPECT_TRUE(empty.read) << path;
        EXPECT_TRUE(empty.decrypted.Empty()) << path;
    }
    // A file beyond the bound is refused by its size, before it is read
    // (the file is sparse: it takes no room on the disk).
    const std::string huge = dir.File("huge.dll");
    WriteBytes(huge, "");
    fs::resize_file(huge, MaxStationListFileSize + 1);
    for (const auto& [path, reason] :
         {std::pair{dir.File("missing.dll"), std::string("No such file or directory")},
          std::pair{dir.Path().string(), std::string("Is a directory")},
          std::pair{huge, TooLargeReason()}}) {
        const DecipheredFile missing = platform::ReadStationListFile(path, Key);
        EXPECT_FALSE(missing.read) << path;
        EXPECT_EQ(missing.error, reason);
        EXPECT_TRUE(missing.decrypted.Empty());
    }
}

TEST(StationListStore, UpdateMakesMissingFoldersPrivate) {
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const std::string folder = dir.File("share/tunelark");
    const std::string path = folder + "/Tunelark.dll";
    StationListStore store(folder);

    FailingGetter refused;
    EXPECT_EQ(DownloadAndStoreList(refused, store, {"http://x/", path, Key, ""}).outcome,
              UpdateOutcome::DownloadFailed);
    EXPECT_FALSE(fs::exists(dir.File("share"))) << "a failed download made a folder";

    ServingGetter serving;
    EXPECT_EQ(DownloadAndStoreList(serving, store, {"http://x/", path, Key, ""}).outcome,
              UpdateOutcome::Updated);
    EXPECT_EQ(ReadBytes(path), NewList);
    EXPECT_EQ(fs::status(dir.File("share")).permissions(), Private);
    EXPECT_EQ(fs::status(folder).permissions(), Private);
    // Folders that existed keep their mode.
    EXPECT_NE(fs::status(dir.Path()).permissions(), Private);

    // The next update replaces the file in the folder that is there now.
    StationListStore(folder).Replace(path, OldList);
    EXPECT_EQ(ReadBytes(path), OldList);
}

TEST(StationListStore, FolderThatCannotBeMadeReportsTheFile) {
    TempDir dir;
    WriteBytes(dir.File("share"), "a file where a folder belongs");
    const std::string folder = dir.File("share/tunelark");
    const std::string path = folder + "/Tunelark.dll";
    try {
        StationListStore(folder).Replace(path, NewList);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\". Not a directory");
    }
    EXPECT_EQ(ReadBytes(dir.File("share")), "a file where a folder belongs");
}

// The steps of a store, each of which a full or failing disk can fail.
enum class Step { Create, Write, SyncFile, Move, SyncFolder };

const char* StepName(Step step) {
    switch (step) {
    case Step::Create:
        return "create";
    case Step::Write:
        return "write";
    case Step::SyncFile:
        return "fsync";
    case Step::Move:
        return "rename";
    case Step::SyncFolder:
        return "folder_fsync";
    }
    return "?";
}

// The real calls, with the one for `step` failing with `error`. The write
// gets a few bytes onto the disk first, as a disk that fills up does.
FileSystemCalls FailingAt(Step step, int error) {
    FileSystemCalls calls = FileSystemCalls::System();
    const auto fail = [error](auto&&...) {
        errno = error;
        return -1;
    };
    switch (step) {
    case Step::Create:
        calls.makeTemp = fail;
        break;
    case Step::Write:
        calls.write = [error, calls = std::make_shared<int>(0)](int fd, const void* data,
                                                                std::size_t size) -> ssize_t {
            if ((*calls)++ == 0) {
                return ::write(fd, data, std::min<std::size_t>(size, 16));
            }
            errno = error;
            return -1;
        };
        break;
    case Step::SyncFile:
        calls.syncFile = fail;
        break;
    case Step::Move:
        calls.exchange = fail;
        calls.rename = fail;
        break;
    case Step::SyncFolder:
        calls.syncFolder = fail;
        break;
    }
    return calls;
}

std::string FailureText(Step step, const std::string& path, int error) {
    const bool creating = step == Step::Create || step == Step::Move;
    return std::string(creating ? "Cannot create file" : "Cannot write file") + " \"" + path +
           "\". " + std::strerror(error);
}

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Fault {
    Step step;
    int error;
};

class StoreFault : public testing::TestWithParam<Fault> {};

// Over an old list and where there is none yet: the store reports the
// failure with its text, and the folder holds exactly what it held before.
TEST_P(StoreFault, LeavesTheOldListAndNoTemporaryFile) {
    const auto [step, error] = GetParam();
    for (const bool oldList : {true, false}) {
        SCOPED_TRACE(oldList ? "over an old list" : "first store");
        TempDir dir;
        const std::string path = dir.File(StationListFileName);
        if (oldList) {
            WriteBytes(path, OldList);
            fs::permissions(path,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        try {
            AtomicFileStore(FailingAt(step, error)).Replace(path, NewList);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), FailureText(step, path, error));
        }
        if (oldList) {
            EXPECT_EQ(ReadBytes(path), OldList);
            EXPECT_EQ(fs::status(path).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"Tunelark.dll"});
        } else {
            EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{});
        }
    }
}

std::vector<Fault> EveryStepAndError() {
    std::vector<Fault> faults;
    for (const Step step :
         {Step::Create, Step::Write, Step::SyncFile, Step::Move, Step::SyncFolder}) {
        for (const int error : {EIO, ENOSPC, EDQUOT}) {
            faults.push_back({step, error});
        }
    }
    return faults;
}

INSTANTIATE_TEST_SUITE_P(EachStep, StoreFault, testing::ValuesIn(EveryStepAndError()),
                         [](const auto& info) {
                             const int error = info.param.error;
                             return std::string(StepName(info.param.step)) + "_" +
                                    (error == EIO      ? "EIO"
                                     : error == ENOSPC ? "ENOSPC"
                                                       : "EDQUOT");
                         });

// Where the file system cannot swap two names the store renames; a failed
// folder flush then cannot put the old list back, so the complete new one
// stays and no failure is claimed. A folder that cannot be opened or a file
// system that does not flush folders is no failure either.
TEST(Store, WorksWithoutSwapAndWithoutFolderFlush) {
    struct Case {
        const char* name;
        FileSystemCalls calls;
    };
    FileSystemCalls noSwap = FileSystemCalls::System();
    noSwap.exchange = [](const char*, const char*) {
        errno = EINVAL;
        return -1;
    };
    FileSystemCalls noSwapFlushFails = noSwap;
    noSwapFlushFails.syncFolder = [](int) {
        errno = EIO;
        return -1;
    };
    FileSystemCalls folderUnreadable = FileSystemCalls::System();
    folderUnreadable.openFolder = [](const char*) {
        errno = EACCES;
        return -1;
    };
    FileSystemCalls flushUnsupported = FileSystemCalls::System();
    flushUnsupported.syncFolder = [](int) {
        errno = EINVAL;
        return -1;
    };
    for (Case& c : std::vector<Case>{{"no swap", noSwap},
                                     {"no swap, flush fails", noSwapFlushFails},
                                     {"folder unreadable", folderUnreadable},
                                     {"flush unsupported", flushUnsupported}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File(StationListFileName);
        WriteBytes(path, OldList);
        EXPECT_NO_THROW(AtomicFileStore(c.calls).Replace(path, NewList));
        EXPECT_EQ(ReadBytes(path), NewList);
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"Tunelark.dll"});
    }
}

// The old file's mode stays, plus read and write for its owner: an update
// over a list its owner cannot read repairs it. A new file gets 0644.
TEST(Store, StoredListIsReadableByItsOwner) {
    struct Case {
        std::optional<fs::perms> old;
        fs::perms stored;
    };
    using P = fs::perms;
    const std::vector<Case> cases{
        {std::nullopt, P::owner_read | P::owner_write | P::group_read | P::others_read},
        {P::none, P::owner_read | P::owner_write},
        {P::owner_read | P::group_read | P::others_read,
         P::owner_read | P::owner_write | P::group_read | P::others_read},
        {P::owner_read | P::owner_write | P::group_read,
         P::owner_read | P::owner_write | P::group_read},
        {P::owner_all | P::group_read | P::group_exec,
         P::owner_all | P::group_read | P::group_exec},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.File(StationListFileName);
        if (c.old) {
            WriteBytes(path, OldList);
            fs::permissions(path, *c.old);
        }
        SCOPED_TRACE(c.old ? static_cast<int>(*c.old) : -1);
        AtomicFileStore().Replace(path, NewList);
        EXPECT_EQ(fs::status(path).permissions(), c.stored);
        EXPECT_EQ(ReadBytes(path), NewList);
    }
}

// A store that fails after making the per-user folders takes them away
// again; a folder that was there, or that holds something, stays.
TEST(StationListStore, FailedStoreRemovesTheFoldersItMade) {
    for (const Step step : {Step::Create, Step::Write, Step::SyncFolder}) {
        SCOPED_TRACE(StepName(step));
        TempDir dir;
        const std::string folder = dir.File("share/tunelark");
        const std::string path = folder + "/Tunelark.dll";
        EXPECT_THROW(StationListStore(folder, FailingAt(step, ENOSPC)).Replace(path, NewList),
                     std::runtime_error);
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{});

        fs::create_directories(dir.File("share"));
        WriteBytes(dir.File("share/other"), "x");
        EXPECT_THROW(StationListStore(folder, FailingAt(step, ENOSPC)).Replace(path, NewList),
                     std::runtime_error);
        EXPECT_EQ(Entries(dir.File("share")), std::vector<std::string>{"other"});
    }
}

} // namespace
} // namespace tunelark::test
