#pragma once

#include "core/ListUpdate.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tunelark::platform {

struct HttpClientSettings {
    std::chrono::milliseconds connectTimeout{15000};
    // The transfer fails when no header line and no body data arrives for
    // this long,
    std::chrono::milliseconds idleTimeout{30000};
    // when it has run for this long in all,
    std::chrono::milliseconds totalTimeout{120000};
    // or when, after the headers, fewer than minBytesPerWindow body bytes
    // arrive in some stretch of rateWindow: a server that trickles cannot
    // hold it.
    std::chrono::milliseconds rateWindow{30000};
    std::size_t minBytesPerWindow = 1024;
    std::size_t maxBody = std::size_t{64} << 20;
    // The body of a failed answer is read and dropped, so that the
    // connection stays usable, when it is delimited (Content-Length or
    // chunks) and no larger than this; otherwise the connection is closed.
    std::size_t maxDroppedBody = std::size_t{64} << 10;
    // Longest status or header line, without its CR LF.
    std::size_t maxLine = 16384;
};

// The program's HTTP client: plain HTTP/1.1 GETs over IPv4, straight to the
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
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tunelark::platform
