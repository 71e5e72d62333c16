#include "shared/qnetworkreplywrapper.h"

namespace shared
{

QNetworkReplyWrapper::QNetworkReplyWrapper(QNetworkReply* pReply)
    : QObject(pReply), m_pReply(pReply), m_Url(pReply ? pReply->request().url() : QUrl())
{
}

QNetworkReplyWrapper::~QNetworkReplyWrapper()
{
    // A reply being destroyed has already cleared the guarded pointer when its children go.
    if (m_pReply)
        m_pReply->deleteLater();
}

QNetworkReply::NetworkError QNetworkReplyWrapper::error() const
{
    return m_pReply ? m_pReply->error() : QNetworkReply::UnknownNetworkError;
}

QString QNetworkReplyWrapper::errorString() const
{
    return m_pReply ? m_pReply->errorString() : QStringLiteral("No network reply");
}

QByteArray QNetworkReplyWrapper::readAll()
{
    return m_pReply ? m_pReply->readAll() : QByteArray();
}

QUrl QNetworkReplyWrapper::url() const
{
    return m_Url;
}

} // namespace shared
