/*
 * Makes a blocking call out of the keep request on the session bus: a local event loop runs until
 * actionDone brings a reason, which becomes the exit code.
 */
#include "app/KeepRequest.h"

#include "platform/instance/SingleInstance.h"

#include <QDBusConnection>
#include <QEventLoop>

#include <chrono>

namespace tunelark {

int RequestKeep(std::FILE* err) {
    using namespace std::chrono_literals;
    platform::SingleInstance instance(QDBusConnection::sessionBus());
    QString error;
    QEventLoop loop;
    QObject::connect(&instance, &platform::SingleInstance::actionDone, &loop,
                     [&](const QString& reason) {
                         error = reason;
                         loop.quit();
                     });
    instance.RunActionInFirst(QStringLiteral("keep"), 5s);
    loop.exec();
    // An empty reason is success; other text is printed and gives 1.
    if (error.isEmpty()) {
        return 0;
    }
    std::fprintf(err, "tunelark: %s\n", error.toLocal8Bit().constData());
    std::fflush(err);
    return 1;
}

} // namespace tunelark
