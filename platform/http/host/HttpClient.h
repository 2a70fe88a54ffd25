#pragma once

#include "platform/http/HttpEngine.h"

#include <memory>
#include <mutex>
#include <string>

namespace tunelark::platform {

// The window's HTTP client (the window's IdHTTP1): GETs through the HTTP
// module (CurlHttpClient on libcurl), which is loaded by the first Get, on
// the worker thread that runs it. A run that never updates maps no libcurl.
//
// When the module cannot be loaded, every Get fails and its detail says why,
// naming the file (the module is not tried again).
//
// Get blocks: call it on a worker thread, one call at a time. Cancel ends
// it at once from any thread, also before the module is loaded.
class HttpClient final : public HttpGetter {
  public:
    explicit HttpClient(HttpClientSettings settings = {});
    // Cancels a Get that is still running and waits for it to end.
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpGetResult Get(const std::string& url) override;

    // Makes the running Get, and every later one, fail at once. Any thread.
    void Cancel();
    bool Cancelled() const;

  private:
    const HttpClientSettings settings_;
    mutable std::mutex mutex_; // guards what follows, never held during a Get
    bool cancelled_ = false;
    std::string failure_; // why no engine could be made
    std::unique_ptr<HttpEngine> engine_;
};

} // namespace tunelark::platform
