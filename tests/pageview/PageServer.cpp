/*
 * Answers each connection's first complete request with the page stored for its path, or a 404
 * page. Serve runs on every readyRead and keeps its progress in properties on the socket: the
 * bytes so far, then "answered", then "sent". The path is logged and the answer built at once, but
 * a timer sends it.
 */
#include "PageServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

PageServer::PageServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

// Members die before the QObject base drops its connections, and server_ takes its child sockets
// with it after abandoned_ is gone; a disconnected signal would then append to a dead list.
PageServer::~PageServer() {
    for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) {
        socket->disconnect(this);
    }
}

QUrl PageServer::Url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
}

QUrl PageServer::OtherSiteUrl(const QString& path) const {
    return QUrl(QStringLiteral("http://localhost:%1%2").arg(server_.serverPort()).arg(path));
}

void PageServer::Serve(QTcpSocket* socket) {
    // A request may arrive in pieces, so the bytes gather until the blank line that ends the
    // headers.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n") || socket->property("answered").toBool()) {
        return;
    }
    socket->setProperty("answered", true);
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = words.size() > 1 ? QString::fromLatin1(words[1]) : QString();
    requested_.append(path);

    Page page;
    if (auto it = pages_.constFind(path); it != pages_.constEnd()) {
        page = *it;
    } else {
        page.status = 404;
        page.body = "<html><body>not here</body></html>";
    }
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(page.status) + " X\r\n" +
                        "Content-Type: " + page.contentType + "\r\n" +
                        "Content-Length: " + QByteArray::number(page.body.size()) + "\r\n" +
                        page.extraHeaders + "Connection: close\r\n\r\n" + page.body;
    // "sent" is set before the server closes the socket itself, so that close isn't counted as
    // abandoned.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, path] {
        if (!socket->property("sent").toBool()) {
            abandoned_.append(path);
        }
    });
    // The socket may be deleted during the delay. Even with a delay of 0 the timer fires from the
    // event loop, after Asked.
    QPointer<QTcpSocket> alive(socket);
    QTimer::singleShot(page.delayMs, this, [alive, answer] {
        if (alive && alive->state() == QAbstractSocket::ConnectedState) {
            alive->setProperty("sent", true);
            alive->write(answer);
            alive->disconnectFromHost();
        }
    });
    emit Asked(path);
}
