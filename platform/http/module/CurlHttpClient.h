#pragma once

#include "platform/http/HttpEngine.h"

#include <memory>
#include <string>

namespace tunelark::platform {

// The HTTP engine on libcurl: plain HTTP/1.1 GETs over IPv4, straight to the
// host (no proxy, whatever the environment says), redirects never followed.
// One connection is kept for the whole run and reused while the server keeps
// it open. Cookies that answers set are held in memory for the run and sent
// back as the last request header.
//
// Success is a final 2xx answer without a non-empty Location header; "100
// Continue" is passed over; everything else fails, and so do header lines
// longer than maxLine, bodies larger than maxBody, stalls and trickles. A
// body cut short of its Content-Length by the server closing the connection
// counts as what arrived.
//
// Get blocks: call it on a worker thread, one call at a time. Cancel ends
// it at once from any thread.
class CurlHttpClient final : public HttpEngine {
  public:
    explicit CurlHttpClient(HttpClientSettings settings = {});
    // Cancels a Get that is still running and waits for it to end.
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    HttpGetResult Get(const std::string& url) override;

    // Makes the running Get, and every later one, fail at once. Any thread.
    void Cancel() override;
    bool Cancelled() const override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tunelark::platform
