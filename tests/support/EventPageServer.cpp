/*
 * Answers HTTP on loopback from Qt's event loop, so a test must keep that loop running for reports
 * to arrive. Bytes gather per socket until the header ends; then the request gets the page, a 204
 * that stores the event, or a 404, and the connection closes.
 */
#include "EventPageServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace tunelark::test {

EventPageServer::EventPageServer() {
    // Port 0 lets the system pick a free port, which Address() reads back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections.
        while (QTcpSocket* socket = server_.nextPendingConnection())
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
    });
}

QString EventPageServer::Address() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort());
}

QStringList EventPageServer::RightButtonEvents() const {
    QStringList right;
    for (const QString& e : events) {
        if (e.endsWith(QLatin1String("-2")))
            right.append(e);
    }
    return right;
}

bool EventPageServer::Drawn() const {
    return events.contains(QStringLiteral("frame"));
}

void EventPageServer::Serve(QTcpSocket* socket) {
    buffer_[socket] += socket->readAll();
    const QByteArray request = buffer_[socket];
    if (!request.contains("\r\n\r\n"))
        return;
    buffer_.remove(socket);
    // "GET /ev?mousedown-2 HTTP/1.1" gives "/ev?mousedown-2", of which mid(4) keeps "mousedown-2";
    // a request without spaces gives an empty path and so a 404.
    const QByteArray path = request.split(' ').value(1);
    QByteArray body;
    QByteArray status = "200 OK";
    if (path.startsWith("/ev?")) {
        events.append(QString::fromLatin1(path.mid(4)));
        status = "204 No Content";
    } else if (path == "/") {
        // The second animation callback runs a frame after the first, so "frame" is not sent
        // before the first frame is done.
        body = R"(<!doctype html><html><head><meta charset="utf-8"><title>events</title>
<script>
let reports = Promise.resolve();
function send(what) {
  reports = reports.then(() => fetch("/ev?" + what, {cache: "no-store"})).catch(() => {});
}
function report(e) { send(e.type + "-" + e.button); }
for (const type of ["mousedown", "mouseup", "contextmenu", "dblclick", "auxclick"])
  document.addEventListener(type, report);
requestAnimationFrame(() => requestAnimationFrame(() => send("frame")));
</script></head>
<body style="margin:0;height:100vh;background:#ffe">mouse events</body></html>)";
    } else {
        status = "404 Not Found";
    }
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                  QByteArray::number(body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    // Pending bytes are still sent before the socket closes.
    socket->disconnectFromHost();
}

} // namespace tunelark::test
