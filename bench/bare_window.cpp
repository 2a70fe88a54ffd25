// The baseline of the start-up benchmark: a plain Qt Widgets window with a
// list box of the station list's size and nothing else, started the way
// Tunelark starts (application object, window, show, event loop).
#include <QApplication>
#include <QListWidget>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(491, 282);
    auto* list = new QListWidget(&window);
    list->setGeometry(9, 89, 473, 81);
    for (int i = 0; i < 25; ++i)
        list->addItem(QStringLiteral("Station %1").arg(i));
    window.show();
    return application.exec();
}
