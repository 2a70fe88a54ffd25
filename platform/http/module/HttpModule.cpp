// The HTTP module's entry: the libcurl client behind the HttpEngine
// interface that the window's HTTP client loads with the first update.

#include "platform/http/module/CurlHttpClient.h"
#include "platform/modules/ModuleEntry.h"

#include <QtGlobal>

namespace {

tunelark::platform::HttpEngine*
CreateHttpClient(const tunelark::platform::HttpClientSettings& settings) {
    return new tunelark::platform::CurlHttpClient(settings);
}

} // namespace

// The module's only exported symbol.
extern "C" Q_DECL_EXPORT const
    tunelark::platform::ModuleEntry<tunelark::platform::HttpModuleInterface::Factory>
        TunelarkHttpModule{tunelark::platform::HttpModuleInterface::id, &CreateHttpClient};
