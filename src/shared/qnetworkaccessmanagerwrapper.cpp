/*
 * Forwards requests to a shared QNetworkAccessManager and turns each reply into a
 * QNetworkReplyWrapper. The constructor passes the manager's authenticationRequired signal on as
 * its own. get() makes the wrapper and connects the reply's error, finished and download-progress
 * signals to it. Every method does nothing, or returns null, when no manager was given.
 */
#include "shared/qnetworkaccessmanagerwrapper.h"

#include "shared/qnetworkreplywrapper.h"

#include <QAbstractNetworkCache>
#include <QAuthenticator>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace shared
{

QNetworkAccessManagerWrapper::QNetworkAccessManagerWrapper(std::shared_ptr<QNetworkAccessManager> pManager,
                                                           QObject* pParent)
    : QObject(pParent), m_pManager(std::move(pManager))
{
    if (m_pManager)
        connect(m_pManager.get(), &QNetworkAccessManager::authenticationRequired, this,
                &QNetworkAccessManagerWrapper::authenticationRequired);
}

QNetworkReplyWrapper* QNetworkAccessManagerWrapper::get(QNetworkRequest Request)
{
    if (!m_pManager)
        return nullptr;
    QNetworkReply* pReply = m_pManager->get(Request);
    // The wrapper becomes the reply's child; a null reply gives a wrapper with no parent, whose
    // accessors return their fallbacks.
    auto* pWrapper = new QNetworkReplyWrapper(pReply);
    if (pReply)
    {
        // QOverload picks the error signal taking a NetworkError, not the const error() slot of
        // the same name.
        connect(pReply, &QNetworkReply::errorOccurred, pWrapper,
                QOverload<QNetworkReply::NetworkError>::of(&QNetworkReplyWrapper::error));
        connect(pReply, &QNetworkReply::finished, pWrapper, &QNetworkReplyWrapper::finished);
        connect(pReply, &QNetworkReply::downloadProgress, pWrapper,
                [pWrapper](qint64 BytesReceived, qint64) { emit pWrapper->progress(BytesReceived); });
    }
    return pWrapper;
}

void QNetworkAccessManagerWrapper::setCache(QAbstractNetworkCache* pCache)
{
    if (m_pManager)
        m_pManager->setCache(pCache);
}

void QNetworkAccessManagerWrapper::setRedirectPolicy(QNetworkRequest::RedirectPolicy Policy)
{
    if (m_pManager)
        m_pManager->setRedirectPolicy(Policy);
}

} // namespace shared
