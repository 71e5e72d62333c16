#include "shared/downloadpool.h"

#include "shared/qnetworkaccessmanagerwrapper.h"
#include "shared/qnetworkreplywrapper.h"

#include <QNetworkRequest>

#include <algorithm>

namespace shared
{

TDownloadPool::TDownloadPool(int MaxConcurrentDownloads,
                             std::shared_ptr<QNetworkAccessManagerWrapper> pNetworkAccessManager,
                             QObject* pParent, bool AutomaticRelease)
    : QObject(pParent), m_pNetworkAccessManager(std::move(pNetworkAccessManager)),
      m_MaxConcurrentDownloads(MaxConcurrentDownloads), m_AutomaticRelease(AutomaticRelease)
{
    // Listeners may queue the failure report across threads.
    qRegisterMetaType<QNetworkReply::NetworkError>();
    if (m_pNetworkAccessManager)
        m_pNetworkAccessManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

TDownloadPool::~TDownloadPool()
{
    // Deleting a reply aborts its request; without this an abandoned request would run to its end
    // on the shared manager and its reply would stay there.
    for (const QPointer<QNetworkReplyWrapper>& pReplyWrapper : qAsConst(m_ActiveDownloads))
        if (pReplyWrapper)
            pReplyWrapper->deleteLater();
}

void TDownloadPool::enqueueDownload(QUrl Url)
{
    if (!Url.isValid() || Url.isRelative())
    {
        emit failed(Url, QNetworkReply::ProtocolInvalidOperationError, QStringLiteral("Invalid URL"));
        return;
    }
    enqueue(Url, false);
}

void TDownloadPool::enqueuePriorityDownload(QUrl Url)
{
    enqueue(Url, true);
}

void TDownloadPool::enqueue(const QUrl& Url, bool AtFront)
{
    if (m_WaitingUrls.contains(Url))
        m_WaitingDownloads.erase(std::find(m_WaitingDownloads.begin(), m_WaitingDownloads.end(), Url));
    else if (m_ActiveDownloads.contains(Url))
        return;
    else
        m_WaitingUrls.insert(Url);

    if (AtFront)
        m_WaitingDownloads.push_front(Url);
    else
        m_WaitingDownloads.push_back(Url);
    startWaitingDownloads();
}

void TDownloadPool::setMaxConcurrentDownloads(int MaxConcurrentDownloads)
{
    m_MaxConcurrentDownloads = MaxConcurrentDownloads;
    if (m_MaxConcurrentDownloads > 0)
        startWaitingDownloads();
}

int TDownloadPool::getMaxConcurrentDownloads()
{
    return m_MaxConcurrentDownloads;
}

int TDownloadPool::getNumberOfActiveDownloads()
{
    return m_ActiveDownloads.size();
}

int TDownloadPool::getNumberOfOutstandingDownloads()
{
    return m_ActiveDownloads.size() + int(m_WaitingDownloads.size());
}

void TDownloadPool::setCache(QAbstractNetworkCache* pCache)
{
    if (m_pNetworkAccessManager)
        m_pNetworkAccessManager->setCache(pCache);
}

void TDownloadPool::releaseDownload(QUrl Url)
{
    const auto It = m_ActiveDownloads.find(Url);
    if (It == m_ActiveDownloads.end())
        return;
    // A request released while in flight would otherwise keep loading outside the bound on
    // concurrent downloads.
    if (It.value())
        It.value()->deleteLater();
    m_ActiveDownloads.erase(It);
    startWaitingDownloads();
}

void TDownloadPool::startWaitingDownloads()
{
    // Starting may report a failure synchronously, and a listener may then change the queue, so
    // the loop re-reads everything on each round.
    while (!m_WaitingDownloads.empty() && getNumberOfActiveDownloads() < getMaxConcurrentDownloads())
    {
        const QUrl Url = m_WaitingDownloads.front();
        m_WaitingDownloads.pop_front();
        m_WaitingUrls.remove(Url);
        startDownload(Url);
    }
}

void TDownloadPool::startDownload(const QUrl& Url)
{
    QNetworkReplyWrapper* pReplyWrapper =
        m_pNetworkAccessManager ? m_pNetworkAccessManager->get(QNetworkRequest(Url)) : nullptr;
    if (!pReplyWrapper || !pReplyWrapper->reply())
    {
        // Nothing would ever end such a download and free its slot.
        delete pReplyWrapper;
        emit failed(Url, QNetworkReply::UnknownNetworkError,
                    QStringLiteral("The request could not be started"));
        return;
    }
    connect(pReplyWrapper, &QNetworkReplyWrapper::finished, this, &TDownloadPool::onReplyFinished);
    connect(pReplyWrapper, QOverload<QNetworkReply::NetworkError>::of(&QNetworkReplyWrapper::error), this,
            &TDownloadPool::onReplyError);
    connect(pReplyWrapper, &QNetworkReplyWrapper::progress, this, &TDownloadPool::onReplyProgress);
    m_ActiveDownloads.insert(Url, pReplyWrapper);
}

bool TDownloadPool::isCurrentRequest(const QUrl& Url, const QNetworkReplyWrapper* pReplyWrapper) const
{
    const auto It = m_ActiveDownloads.constFind(Url);
    return It != m_ActiveDownloads.constEnd() && It.value() == pReplyWrapper;
}

bool TDownloadPool::isTruncated(const QNetworkReplyWrapper* pReplyWrapper, const QByteArray& Data)
{
    // Qt now and then reports a body that the server cut short as a success when the close and the
    // last bytes arrive together. A declared length settles it; a compressed body is measured
    // before Qt inflates it, and a followed redirect can leave the redirect answer's length in the
    // headers, so neither says anything about the data.
    const QNetworkReply* pReply = pReplyWrapper->reply();
    if (!pReply || pReply->hasRawHeader("Content-Encoding") || pReply->url() != pReply->request().url())
        return false;
    const QVariant Length = pReply->header(QNetworkRequest::ContentLengthHeader);
    return Length.isValid() && Length.toLongLong() != Data.size();
}

void TDownloadPool::onReplyFinished()
{
    auto* pReplyWrapper = qobject_cast<QNetworkReplyWrapper*>(sender());
    if (!pReplyWrapper)
        return;
    pReplyWrapper->deleteLater();
    const QUrl Url = pReplyWrapper->url();
    if (!isCurrentRequest(Url, pReplyWrapper))
        return;

    if (m_AutomaticRelease)
        m_ActiveDownloads.remove(Url);
    else
        m_ActiveDownloads[Url] = nullptr;

    const QPointer<TDownloadPool> pAlive(this);
    const QNetworkReply::NetworkError Code = pReplyWrapper->error();
    if (Code != QNetworkReply::NoError)
        emit failed(Url, Code, pReplyWrapper->errorString());
    else
    {
        const QByteArray Data = pReplyWrapper->readAll();
        if (isTruncated(pReplyWrapper, Data))
            emit failed(Url, QNetworkReply::RemoteHostClosedError,
                        QStringLiteral("The connection closed before the whole body arrived"));
        else
            emit success(Url, Data);
    }
    if (pAlive && m_AutomaticRelease)
        startWaitingDownloads();
}

void TDownloadPool::onReplyError(QNetworkReply::NetworkError Code)
{
    auto* pReplyWrapper = qobject_cast<QNetworkReplyWrapper*>(sender());
    if (!pReplyWrapper)
        return;
    const QUrl Url = pReplyWrapper->url();
    if (!isCurrentRequest(Url, pReplyWrapper))
        return;

    // The finished notification that follows finds the request no longer current and only
    // disposes of the reply: one failure is one report.
    if (m_AutomaticRelease)
        m_ActiveDownloads.remove(Url);
    else
        m_ActiveDownloads[Url] = nullptr;

    const QPointer<TDownloadPool> pAlive(this);
    emit failed(Url, pReplyWrapper->error(), pReplyWrapper->errorString());
    if (pAlive && m_AutomaticRelease)
        startWaitingDownloads();
}

void TDownloadPool::onReplyProgress(qlonglong BytesReceivedFromRequest)
{
    if (auto* pReplyWrapper = qobject_cast<QNetworkReplyWrapper*>(sender()))
        emit progress(pReplyWrapper->url(), BytesReceivedFromRequest);
}

} // namespace shared
