#pragma once

// Serves one page on loopback that reports each of its mouse events back as
// a request "/ev?<type>-<button>", for the tests of the right-click block.
// The reports go one after the other, each once the one before has been
// answered: once a report is in, every earlier one is. The page also
// reports "frame" once it has drawn its first frame.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

namespace tunelark::test {

class EventPageServer : public QObject {
  public:
    EventPageServer();
    QString Address() const;
    // The events reported so far, "<type>-<button>", in order.
    QStringList events;
    // Those of the right button.
    QStringList RightButtonEvents() const;
    // Whether the page has drawn a frame: it is on the screen and takes
    // input.
    bool Drawn() const;

  private:
    void Serve(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffer_;
};

} // namespace tunelark::test
