#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

namespace shared
{

// The narrow view of a QNetworkReply that the download pool works with. The wrapper is a child of
// its reply, so it goes when the reply goes; when the wrapper is deleted first it takes the reply
// with it (deferred), because the reply would otherwise live on, finished and useless, under the
// network access manager until the manager itself is destroyed.
class QNetworkReplyWrapper : public QObject
{
    Q_OBJECT
public:
    explicit QNetworkReplyWrapper(QNetworkReply* pReply);
    ~QNetworkReplyWrapper() override;

    QNetworkReply* reply() const { return m_pReply.data(); }

signals:
    void error(QNetworkReply::NetworkError code);
    void finished();
    void progress(qlonglong BytesReceivedFromRequest);

public slots:
    virtual QNetworkReply::NetworkError error() const;
    virtual QString errorString() const;
    virtual QByteArray readAll();
    // The URL that was requested; a followed redirect does not change it, so that the pool finds
    // the download under the URL it was asked for.
    virtual QUrl url() const;

private:
    QPointer<QNetworkReply> m_pReply;
    QUrl m_Url;
};

} // namespace shared
