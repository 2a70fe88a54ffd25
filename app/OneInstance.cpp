/*
 * Decides, before there is a window, whether this start goes on or hands over to a running one,
 * and connects later requests to the window. Both waits turn a signal into a plain result with one
 * local event loop.
 */
#include "app/OneInstance.h"

#include "ui/Messages.h"
#include "ui/Unit1.h"

#include <QEventLoop>

#include <cstdio>

namespace tunelark {

using platform::SingleInstance;

std::optional<int> JoinRunningTunelark(SingleInstance& instance,
                                       const platform::Activation& activation) {
    QEventLoop loop;
    SingleInstance::Claim claim = SingleInstance::Claim::Alone;
    const QMetaObject::Connection claimed =
        QObject::connect(&instance, &SingleInstance::claimed, &loop, [&](SingleInstance::Claim c) {
            claim = c;
            loop.quit();
        });
    // `claimed` always comes after Start has returned, within the limit.
    instance.Start(ClaimLimit);
    loop.exec();
    // Cut before the loop is used again: another `claimed` would otherwise quit the second wait
    // before its answer.
    QObject::disconnect(claimed);
    if (claim != SingleInstance::Claim::Second)
        return std::nullopt;

    bool answered = false;
    QObject::connect(&instance, &SingleInstance::activated, &loop, [&](bool a) {
        answered = a;
        loop.quit();
    });
    instance.ActivateFirst(activation, ActivateLimit);
    loop.exec();
    if (answered)
        return 0;
    std::fputs("Tunelark: Tunelark runs already in this session, but does not answer.\n", stderr);
    return 1;
}

void ShowOnLaterStarts(SingleInstance& instance, TForm1& window) {
    // With the window as context, the connection ends when the window is destroyed.
    QObject::connect(&instance, &SingleInstance::activateRequested, &window,
                     [&window](const platform::Activation& activation) {
                         // Offered first, so that it is in place when the window is raised.
                         platform::OfferActivation(activation);
                         RunHandler([&window] { window.ShowOnTop(); });
                     });
}

} // namespace tunelark
