/*
 * Turns a plain widget into an empty white page with a layout ready for the engine's widget.
 */
#include "platform/pageview/PageEngine.h"

#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

namespace tunelark::platform {

void MakeBlankPage(QWidget* view) {
    // Without this, a child widget does not paint its Window colour.
    view->setAutoFillBackground(true);
    QPalette blank = view->palette();
    blank.setColor(QPalette::Window, Qt::white);
    view->setPalette(blank);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
}

} // namespace tunelark::platform
