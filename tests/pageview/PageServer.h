#pragma once

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <utility>

// A tiny HTTP/1.1 server on 127.0.0.1 for the page-view tests, running on
// the GUI thread's event loop: every answer is one fixed response, sent after
// an optional delay, then the connection closes.
class PageServer : public QObject {
    Q_OBJECT

  public:
    struct Page {
        Page(QByteArray body_ = {}, QByteArray contentType_ = "text/html; charset=utf-8",
             int status_ = 200, int delayMs_ = 0, QByteArray extraHeaders_ = {})
            : body(std::move(body_)), contentType(std::move(contentType_)), status(status_),
              delayMs(delayMs_), extraHeaders(std::move(extraHeaders_)) {}
        QByteArray body;
        QByteArray contentType;
        int status;
        int delayMs;
        QByteArray extraHeaders; // complete header lines, each ending in \r\n
    };

    PageServer();
    // Its open connections close with it, unseen: what they report then
    // would reach a server half gone.
    ~PageServer() override;

    void Add(const QString& path, Page page) { pages_.insert(path, std::move(page)); }
    // http://127.0.0.1:<port><path>
    QUrl Url(const QString& path) const;
    // The same page under another site name, for cross-site navigation.
    QUrl OtherSiteUrl(const QString& path) const;
    // Paths requested so far, in order.
    const QStringList& Requested() const { return requested_; }
    // Paths whose requests the client gave up (closed the connection)
    // before the answer went out, in order.
    const QStringList& Abandoned() const { return abandoned_; }

  signals:
    // A request for `path` has come in; its answer is not sent yet.
    void Asked(const QString& path);

  private:
    void Serve(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QString, Page> pages_;
    QStringList requested_;
    QStringList abandoned_;
};
