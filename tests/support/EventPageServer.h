#pragma once

// Serves one page on loopback that reports each of its mouse events back as
// a request "/ev?<type>-<button>", for the tests of the right-click block.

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

  private:
    void Serve(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffer_;
};

} // namespace tunelark::test
