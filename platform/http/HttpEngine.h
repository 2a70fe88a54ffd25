#pragma once

// The HTTP module's interface: what the window's HTTP client (HttpClient)
// asks of the transfer engine once a list update runs. The module
// (libtunelark-http) implements it on libcurl; nothing here names a libcurl
// type, so a start maps no libcurl and none of its TLS, LDAP and Kerberos
// libraries.

#include "core/HttpGetter.h"
#include "core/TransferLimits.h"
#include "platform/http/HttpInterfaceId.h"

#include <chrono>
#include <cstddef>

namespace tunelark::platform {

struct HttpClientSettings {
    std::chrono::milliseconds connectTimeout{15000};
    // The transfer fails when it goes silent, runs too long in all, or
    // trickles (see TransferLimits): no server can hold it.
    TransferLimits limits;
    std::size_t maxBody = std::size_t{64} << 20;
    // The body of a failed answer is read and dropped, so that the
    // connection stays usable, when it is delimited (Content-Length or
    // chunks) and no larger than this; otherwise the connection is closed.
    std::size_t maxDroppedBody = std::size_t{64} << 10;
    // Longest status or header line, without its CR LF.
    std::size_t maxLine = 16384;
};

// See CurlHttpClient for what a Get does. Get blocks: call it on a worker
// thread, one call at a time. Cancel ends it at once from any thread.
class HttpEngine : public HttpGetter {
  public:
    // Makes the running Get, and every later one, fail at once.
    virtual void Cancel() = 0;
    virtual bool Cancelled() const = 0;
};

// The HTTP module: what the loader needs to find it and make an engine (see
// platform/modules/ModuleLoader.h). The caller owns the engine.
struct HttpModuleInterface {
    using Engine = HttpEngine;
    using Factory = HttpEngine* (*)(const HttpClientSettings& settings);
    static constexpr char module[] = "tunelark-http";
    static constexpr char entry[] = "TunelarkHttpModule";
    static constexpr const char* id = HttpInterfaceId;
    static constexpr char missing[] = "no HTTP client in the module";
};

} // namespace tunelark::platform
