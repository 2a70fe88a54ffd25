/*
 * Adds two font files to Qt's application fonts, once per process.
 */
#include "platform/desktop/Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QString>

Q_LOGGING_CATEGORY(lcFonts, "tunelark.fonts", QtInfoMsg)

namespace tunelark::platform {

namespace {

// Registers one font file; false when it is missing or unreadable.
bool AddFont(const QString& path) {
    // A missing file stays quiet here; the warning is for one that exists but Qt rejects.
    if (!QFile::exists(path))
        return false;
    if (QFontDatabase::addApplicationFont(path) < 0) {
        qCWarning(lcFonts) << "could not register" << path;
        return false;
    }
    return true;
}

} // namespace

bool RegisterTahoma() {
    // Runs on the first call only; later calls return the stored answer, so a failure is not
    // retried.
    static const bool registered = [] {
        const QString folder = QStringLiteral("/usr/share/wine/fonts/");
        const bool regular = AddFont(folder + QStringLiteral("tahoma.ttf"));
        // The bold face's result does not affect the answer.
        AddFont(folder + QStringLiteral("tahomabd.ttf"));
        if (!regular)
            qCInfo(lcFonts) << "Tahoma not found in" << folder << "- using a fallback face";
        return regular;
    }();
    return registered;
}

} // namespace tunelark::platform
