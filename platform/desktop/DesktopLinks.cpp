/*
 * Lets an address through by its scheme alone, passes it to Qt's desktop services and logs each
 * refusal.
 */
#include "platform/desktop/DesktopLinks.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>

Q_LOGGING_CATEGORY(lcLinks, "tunelark.links", QtInfoMsg)

namespace tunelark::platform {

bool OpenInBrowser(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qCWarning(lcLinks) << "not a web address, not opened:" << address;
        return false;
    }
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened) {
        qCInfo(lcLinks) << "the desktop did not open" << url;
    }
    return opened;
}

} // namespace tunelark::platform
