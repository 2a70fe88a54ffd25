/*
 * Shows the application's mouse events to one procedure before their targets get them.
 * InstallMouseFilter puts a MouseFilter on the application object; its eventFilter turns each
 * event into a message number with MouseMessageOf and calls the procedure only for mouse input,
 * and the procedure's answer decides whether the event goes on. RemoveMouseFilter takes the filter
 * off and deletes it.
 */
#include "platform/MouseFilter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QMouseEvent>

Q_LOGGING_CATEGORY(lcMouseFilter, "tunelark.mousefilter", QtInfoMsg)

namespace tunelark::platform {

namespace {

// Message numbers of one button: press, release, double click.
struct ButtonMessages {
    unsigned down;
    unsigned up;
    unsigned doubleClick;
};

ButtonMessages MessagesOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return {MouseMessage::LeftDown, MouseMessage::LeftUp, MouseMessage::LeftDoubleClick};
    case Qt::RightButton:
        return {MouseMessage::RightDown, MouseMessage::RightUp, MouseMessage::RightDoubleClick};
    case Qt::MiddleButton:
        return {MouseMessage::MiddleDown, MouseMessage::MiddleUp, MouseMessage::MiddleDoubleClick};
    // All other buttons, such as back and forward, share one set of numbers.
    default:
        return {MouseMessage::ExtraDown, MouseMessage::ExtraUp, MouseMessage::ExtraDoubleClick};
    }
}

} // namespace

unsigned MouseMessageOf(const QEvent& event) {
    switch (event.type()) {
    case QEvent::MouseMove:
        return MouseMessage::Move;
    case QEvent::Wheel:
        return MouseMessage::Wheel;
    // The casts hold because Qt uses these three event types only for QMouseEvent objects, so the
    // type must be checked first.
    case QEvent::MouseButtonPress:
        return MessagesOf(static_cast<const QMouseEvent&>(event).button()).down;
    case QEvent::MouseButtonRelease:
        return MessagesOf(static_cast<const QMouseEvent&>(event).button()).up;
    case QEvent::MouseButtonDblClick:
        return MessagesOf(static_cast<const QMouseEvent&>(event).button()).doubleClick;
    default:
        return MouseMessage::None;
    }
}

const char* ClassNameOf(const QObject* target) {
    return target != nullptr ? target->metaObject()->className() : "";
}

MouseFilter::MouseFilter(Procedure procedure, QObject* parent)
    : QObject(parent), procedure_(procedure) {}

bool MouseFilter::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the application passes here: anything but mouse input
    // leaves before any other work.
    const unsigned message = MouseMessageOf(*event);
    if (message == MouseMessage::None) {
        return false;
    }
    // True makes Qt drop the event, so the watched object never sees it; false lets it through.
    return procedure_(message, watched);
}

MouseFilter* InstallMouseFilter(MouseFilter::Procedure procedure) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || procedure == nullptr) {
        qCWarning(lcMouseFilter) << "not installed: no application object or no procedure";
        return nullptr;
    }
    // The application is the parent and would delete the filter at its own end; a caller that
    // wants it gone earlier uses RemoveMouseFilter.
    auto* filter = new MouseFilter(procedure, app);
    app->installEventFilter(filter);
    return filter;
}

void RemoveMouseFilter(MouseFilter* filter) {
    if (filter == nullptr) {
        return;
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(filter);
    }
    delete filter;
}

} // namespace tunelark::platform
