/*
 * Translates Qt mouse events into MouseInput values and offers them to one plain function before
 * the receiving object sees them. Because the filter sits on the application object, eventFilter
 * runs for every object in the GUI thread; the event's type and button choose the value, and the
 * function's answer decides whether the event travels on.
 */
#include "platform/desktop/MouseFilter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QMouseEvent>

Q_LOGGING_CATEGORY(lcMouseFilter, "tunelark.mousefilter", QtInfoMsg)

namespace tunelark::platform {

namespace {

// Message numbers of one button: press, release, double click.
struct ButtonMessages {
    MouseInput down;
    MouseInput up;
    MouseInput doubleClick;
};

// The default case gathers every other button, such as back and forward, under the Extra values.
ButtonMessages MessagesOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return {MouseInput::LeftDown, MouseInput::LeftUp, MouseInput::LeftDoubleClick};
    case Qt::RightButton:
        return {MouseInput::RightDown, MouseInput::RightUp, MouseInput::RightDoubleClick};
    case Qt::MiddleButton:
        return {MouseInput::MiddleDown, MouseInput::MiddleUp, MouseInput::MiddleDoubleClick};
    default:
        return {MouseInput::ExtraDown, MouseInput::ExtraUp, MouseInput::ExtraDoubleClick};
    }
}

} // namespace

MouseInput MouseInputOf(const QEvent& event) {
    switch (event.type()) {
    case QEvent::MouseMove:
        return MouseInput::Move;
    case QEvent::Wheel:
        return MouseInput::Wheel;
    case QEvent::MouseButtonPress:
        // The event type guarantees a QMouseEvent, which makes the cast valid. button() is the
        // button that caused this event, not the set being held.
        return MessagesOf(static_cast<const QMouseEvent&>(event).button()).down;
    case QEvent::MouseButtonRelease:
        return MessagesOf(static_cast<const QMouseEvent&>(event).button()).up;
    case QEvent::MouseButtonDblClick:
        return MessagesOf(static_cast<const QMouseEvent&>(event).button()).doubleClick;
    default:
        return MouseInput::None;
    }
}

// A null target gives an empty string, so callers can compare the result without a null check.
const char* ClassNameOf(const QObject* target) {
    return target != nullptr ? target->metaObject()->className() : "";
}

MouseFilter::MouseFilter(Procedure procedure, QObject* parent)
    : QObject(parent), procedure_(procedure) {}

bool MouseFilter::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the application passes here: anything but mouse input
    // leaves before any other work.
    const MouseInput input = MouseInputOf(*event);
    if (input == MouseInput::None) {
        return false;
    }
    return procedure_(input, watched);
}

MouseFilter* InstallMouseFilter(MouseFilter::Procedure procedure) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || procedure == nullptr) {
        qCWarning(lcMouseFilter) << "not installed: no application object or no procedure";
        return nullptr;
    }
    // As the parent, the application destroys a filter still installed when it goes; the pointer
    // must not be used after that.
    auto* filter = new MouseFilter(procedure, app);
    // Qt asks the most recently installed filter first, so this one comes before those already
    // there.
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
