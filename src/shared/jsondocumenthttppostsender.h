#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace shared
{

// Carries one JSON document at a time to a web service by HTTP POST and hands back what came
// back. A service that never answers is given up after the transfer timeout, so no reply and no
// connection outlives its use.
class TJsonDocumentHttpPostSender : public QObject
{
    Q_OBJECT
public:
    // Long enough for a slow link to deliver a few kilobytes, short enough that a silent server
    // does not keep the upload pending for the rest of the session.
    static const int DefaultTransferTimeoutMs = 30000;

    explicit TJsonDocumentHttpPostSender(QObject* pParent = nullptr);
    ~TJsonDocumentHttpPostSender() override;

    virtual void postJsonDocument(const QUrl& Url, const QJsonDocument& Document);

    // Milliseconds without any data moving after which a post is aborted (OperationCanceledError).
    void setTransferTimeout(int TimeoutMs) { m_TransferTimeoutMs = TimeoutMs; }
    int transferTimeout() const { return m_TransferTimeoutMs; }

signals:
    void finished(QNetworkReply::NetworkError NetworkErrorCode, QString NetworkErrorString,
                  QByteArray ReplyFromServer);

public slots:
    void onFinished(QNetworkReply* Reply);

private:
    std::shared_ptr<QNetworkAccessManager> m_pNetworkAccessManager;
    int m_TransferTimeoutMs = DefaultTransferTimeoutMs;
};

} // namespace shared
