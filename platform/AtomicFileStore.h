#pragma once

#include "core/ListUpdate.h"

#include <string>
#include <string_view>

namespace tunelark::platform {

// Replaces a file by writing a temporary file beside it, flushing it to the
// disk and renaming it over the old one: a crash, a kill or a full disk
// leaves the old content or the new one, never a mix. The file keeps its
// permissions. A crash may leave a "<name>.XXXXXX" temporary file behind.
// Safe to call from any thread.
class AtomicFileStore final : public FileStore {
  public:
    void Replace(const std::string& path, std::string_view content) override;
};

} // namespace tunelark::platform
