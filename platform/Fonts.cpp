/*
 * Registers the two Tahoma files from Wine's font folder with Qt, once per process, and reports
 * whether the regular face was among them.
 */
#include "platform/Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QString>

Q_LOGGING_CATEGORY(lcFonts, "tunelark.platform.fonts")

namespace tunelark::platform {

bool RegisterTahoma() {
    static const bool registered = [] {
        const QString folder = QStringLiteral("/usr/share/wine/fonts/");
        bool regular = false;
        for (const char* file : {"tahoma.ttf", "tahomabd.ttf"}) {
            const QString path = folder + QLatin1String(file);
            if (!QFile::exists(path))
                continue;
            const int id = QFontDatabase::addApplicationFont(path);
            // Index 6 tells the files apart: '.' in "tahoma.ttf", 'b' in "tahomabd.ttf", so the
            // second file alone never makes the result true.
            if (id < 0)
                qCWarning(lcFonts) << "could not register" << path;
            else if (file[6] == '.')
                regular = true;
        }
        if (!regular)
            qCInfo(lcFonts) << "Tahoma not found in" << folder << "- using a fallback face";
        return regular;
    }();
    return registered;
}

} // namespace tunelark::platform
