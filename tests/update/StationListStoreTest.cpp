// The store of the per-user station list: missing folders are made private
// (mode 700) only once a download has succeeded, and failures carry the
// store's own texts.
#include "ListFixtures.h"

#include "platform/StationListLocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace tunelark::test {
namespace {

namespace fs = std::filesystem;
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

} // namespace
} // namespace tunelark::test
