#pragma once

#include <string>

namespace tunelark {

// What one GET gave. `detail` says why it failed, for the developer log
// only; the user never sees it.
struct HttpGetResult {
    bool ok = false;
    std::string body;
    std::string detail;
};

// One HTTP GET. Implementations may block; the update calls it off the GUI
// thread, never twice at once.
class HttpGetter {
  public:
    virtual ~HttpGetter() = default;
    virtual HttpGetResult Get(const std::string& url) = 0;
};

} // namespace tunelark
