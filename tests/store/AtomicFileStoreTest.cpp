// The atomic store on its own: a failure names the file and leaves it as it
// was, with no temporary file left; a replaced file keeps its permissions.
#include "ListFixtures.h"

#include "platform/store/AtomicFileStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tunelark::test {
namespace {

using platform::AtomicFileStore;

TEST(AtomicFileStore, FailureReportsTheFileAndKeepsIt) {
    TempDir dir;
    AtomicFileStore store;
    const std::string missing = dir.File("no-such-dir/Tunelark.dll");
    try {
        store.Replace(missing, NewList);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + missing + "\". No such file or directory");
    }
    // A directory in the file's place cannot be replaced: the error comes
    // from the rename, and the temporary file is gone again.
    const std::string blocked = dir.File("Tunelark.dll");
    std::filesystem::create_directory(blocked);
    EXPECT_THROW(store.Replace(blocked, NewList), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(AtomicFileStore, KeepsThePermissions) {
    TempDir dir;
    const std::string path = dir.File("Tunelark.dll");
    WriteBytes(path, OldList);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    AtomicFileStore().Replace(path, NewList);
    EXPECT_EQ(ReadBytes(path), NewList);
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

} // namespace
} // namespace tunelark::test
