#pragma once

#include "platform/desktop/MouseInput.h"

#include <QObject>

namespace tunelark::platform {

// The class name of a browser's document widget: the widget of the web
// engine's page view that receives its mouse input (QWebEngineView's
// focusProxy, a QQuickWidget as the engine creates it). The engine replaces
// that widget after some navigations, so it is recognised by its class name
// whenever an event arrives, never by a pointer kept from earlier. No other
// widget of the program has this class.
inline constexpr char BrowserDocumentClass[] = "QQuickWidget";

// The class name of the object an event is aimed at (its meta-object's name;
// "QWidgetWindow" for the native windows Qt delivers to first).
const char* ClassNameOf(const QObject* target);

// An application-wide filter of the GUI thread's mouse input. For every
// mouse event, on its way to each object that receives it, the procedure is
// called with the event's mouse input and that object; when it
// returns true the event is swallowed: it reaches neither the object nor any
// filter installed before this one. Events that are not mouse input never
// reach the procedure.
class MouseFilter : public QObject {
    Q_OBJECT
  public:
    using Procedure = bool (*)(MouseInput input, QObject* target);

    explicit MouseFilter(Procedure procedure, QObject* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Procedure procedure_;
};

// Installs a filter with `procedure` on the application. Gives nullptr, and
// installs nothing, when there is no application object or no procedure.
// The application owns the filter; remove it with RemoveMouseFilter.
MouseFilter* InstallMouseFilter(MouseFilter::Procedure procedure);
// Removes and destroys a filter that InstallMouseFilter gave. nullptr is
// allowed and does nothing.
void RemoveMouseFilter(MouseFilter* filter);

} // namespace tunelark::platform
