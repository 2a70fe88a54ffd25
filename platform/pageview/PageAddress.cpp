/*
 * Reduces typed addresses to http, https or about:blank.
 */
#include "platform/pageview/PageEngine.h"

namespace tunelark::platform {

QUrl PageAddress(const QString& address) {
    const QUrl url = QUrl::fromUserInput(address.trimmed());
    const QString scheme = url.scheme();
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        return url;
    }
    return QUrl(QStringLiteral("about:blank"));
}

bool IsPageAddress(const QString& address) {
    // PageAddress returns about only for refused input.
    return PageAddress(address).scheme() != QLatin1String("about");
}

} // namespace tunelark::platform
