#include "shared/jsondocumenthttppostsender.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace shared
{

TJsonDocumentHttpPostSender::TJsonDocumentHttpPostSender(QObject* pParent)
    : QObject(pParent), m_pNetworkAccessManager(std::make_shared<QNetworkAccessManager>())
{
    connect(m_pNetworkAccessManager.get(), &QNetworkAccessManager::finished, this,
            &TJsonDocumentHttpPostSender::onFinished);
}

// The manager goes with the sender and aborts whatever is still under way; the aborted replies
// are its children and go with it.
TJsonDocumentHttpPostSender::~TJsonDocumentHttpPostSender()
{
    disconnect(m_pNetworkAccessManager.get(), nullptr, this, nullptr);
}

void TJsonDocumentHttpPostSender::postJsonDocument(const QUrl& Url, const QJsonDocument& Document)
{
    QNetworkRequest Request(Url);
    Request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    Request.setRawHeader(QByteArrayLiteral("Content-Disposition"),
                         QByteArrayLiteral("form-data; name=\"metadata\""));
    Request.setTransferTimeout(m_TransferTimeoutMs);
    m_pNetworkAccessManager->post(Request, Document.toJson(QJsonDocument::Compact));
}

void TJsonDocumentHttpPostSender::onFinished(QNetworkReply* Reply)
{
    // An aborted reply (timeout, sender going away) is closed and has nothing to read.
    const QByteArray Body = Reply->isOpen() ? Reply->readAll() : QByteArray();
    const QString ErrorText = Reply->errorString();
    const QNetworkReply::NetworkError Error = Reply->error();
    Reply->deleteLater();
    emit finished(Error, ErrorText, Body);
}

} // namespace shared
