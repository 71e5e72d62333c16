#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace shared
{

class TJsonDocumentHttpPostSender;

// Uploads a JSON document through a sender and reads the service's answer, an object with
// "errorCode" (0 or absent: accepted) and "errorMessage". Success or failure arrives with
// finished(); the reason of a failure stays in lastErrorCode() and lastErrorMessage().
class TJsonDocumentUploaderBase : public QObject
{
    Q_OBJECT
public:
    // The code of an answer that is not a JSON object.
    static const qint32 UnparsableAnswerCode = -100;

    explicit TJsonDocumentUploaderBase(std::shared_ptr<TJsonDocumentHttpPostSender> pSender,
                                       QObject* pParent = nullptr);
    ~TJsonDocumentUploaderBase() override;

    virtual void uploadJsonDocument(const QUrl& Url, const QJsonDocument& Document);

    const QString& lastErrorMessage() const { return m_LastErrorMessage; }
    // 0 after a success and after a transport error, the service's code after a rejection.
    qint32 lastErrorCode() const { return m_LastErrorCode; }
    const std::shared_ptr<TJsonDocumentHttpPostSender>& sender() const { return m_pSender; }

signals:
    void finished(bool UploadSuccessful, QJsonDocument ReplyFromServer);

public slots:
    void onFinished(QNetworkReply::NetworkError NetworkErrorCode, QString NetworkErrorString,
                    QByteArray ReplyFromServer);

private:
    std::shared_ptr<TJsonDocumentHttpPostSender> m_pSender;
    QString m_LastErrorMessage;
    qint32 m_LastErrorCode = 0;
};

} // namespace shared
