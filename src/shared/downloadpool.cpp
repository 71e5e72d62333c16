#include "shared/downloadpool.h"

#include "shared/qnetworkaccessmanagerwrapper.h"
#include "shared/qnetworkreplywrapper.h"

#include <QNetworkRequest>

#include <algorithm>

namespace shared
{

namespace
{

// Qt's buffer per paced request: small, so that what the pool has not yet read holds the server
// back instead of piling up in memory.
constexpr qint64 PacedReadBufferBytes = 64 * 1024;
constexpr int PaceIntervalMs = 10;

int httpStatus(const QNetworkReply* pReply)
{
    return pReply ? pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

// First byte of a "Content-Range: bytes 100-199/200" answer; -1 when there is none.
qint64 contentRangeStart(const QNetworkReply* pReply)
{
    const QByteArray Value = pReply ? pReply->rawHeader("Content-Range").trimmed() : QByteArray();
    if (!Value.startsWith("bytes "))
        return -1;
    const int Dash = Value.indexOf('-');
    bool Ok = false;
    const qint64 Start = Value.mid(6, Dash - 6).trimmed().toLongLong(&Ok);
    return Ok && Dash > 6 ? Start : -1;
}

} // namespace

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
    m_PaceTimer.setInterval(PaceIntervalMs);
    connect(&m_PaceTimer, &QTimer::timeout, this, &TDownloadPool::readPacedBodies);
}

void TDownloadPool::setBandwidthLimit(qint64 BytesPerSecond)
{
    m_Limiter.setBytesPerSecond(BytesPerSecond);
    for (const QPointer<QNetworkReplyWrapper>& pReplyWrapper : qAsConst(m_ActiveDownloads))
        if (pReplyWrapper && pReplyWrapper->reply())
            pReplyWrapper->reply()->setReadBufferSize(m_Limiter.isActive() ? PacedReadBufferBytes : 0);
    readPacedBodies();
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
    {
        It.value()->deleteLater();
        // What the abandoned request read is dropped; a part kept from an earlier one stays.
        const auto Body = m_Bodies.find(Url);
        if (Body != m_Bodies.end() && Body->m_Prefix.isEmpty())
            m_Bodies.erase(Body);
        else if (Body != m_Bodies.end())
            Body->m_Received.clear();
    }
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
    QNetworkRequest Request(Url);
    TBody& Body = m_Bodies[Url];
    Body.m_Received.clear();
    if (!Body.m_Prefix.isEmpty())
    {
        Request.setRawHeader("Range", "bytes=" + QByteArray::number(Body.m_Prefix.size()) + "-");
        Request.setRawHeader("If-Range", Body.m_Validator);
    }
    QNetworkReplyWrapper* pReplyWrapper =
        m_pNetworkAccessManager ? m_pNetworkAccessManager->get(Request) : nullptr;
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
    QNetworkReply* pReply = pReplyWrapper->reply();
    if (m_Limiter.isActive())
        pReply->setReadBufferSize(PacedReadBufferBytes);
    const QPointer<QNetworkReplyWrapper> pGuarded(pReplyWrapper);
    connect(pReply, &QNetworkReply::readyRead, this,
            [this, Url, pGuarded]
            {
                if (pGuarded)
                    onReplyReadyRead(Url, pGuarded);
            });
    m_ActiveDownloads.insert(Url, pReplyWrapper);
}

void TDownloadPool::onReplyReadyRead(const QUrl& Url, QNetworkReplyWrapper* pReplyWrapper)
{
    if (!isCurrentRequest(Url, pReplyWrapper))
        return;
    if (m_Limiter.isActive())
        readPacedBodies();
    else
        m_Bodies[Url].m_Received += pReplyWrapper->readAll();
}

void TDownloadPool::readPacedBodies()
{
    const QList<QUrl> Urls = m_ActiveDownloads.keys();
    const int Count = Urls.size();
    bool Waiting = false;
    for (int i = 0; i < Count; ++i)
    {
        const QUrl& Url = Urls.at((m_PaceCursor + i) % Count);
        const QPointer<QNetworkReplyWrapper> pReplyWrapper = m_ActiveDownloads.value(Url);
        QNetworkReply* pReply = pReplyWrapper ? pReplyWrapper->reply() : nullptr;
        if (!pReply)
            continue;
        const qint64 Granted = m_Limiter.take(pReply->bytesAvailable());
        if (Granted > 0)
            m_Bodies[Url].m_Received += pReply->read(Granted);
        Waiting = Waiting || pReply->bytesAvailable() > 0;
    }
    ++m_PaceCursor;
    if (Waiting && m_Limiter.isActive())
    {
        if (!m_PaceTimer.isActive())
            m_PaceTimer.start();
    }
    else
        m_PaceTimer.stop();
}

bool TDownloadPool::takeBody(const QUrl& Url, QNetworkReplyWrapper* pReplyWrapper, QByteArray& Data)
{
    TBody Body = m_Bodies.take(Url);
    const QNetworkReply* pReply = pReplyWrapper->reply();
    // An answer of 200 to a continued request is the whole body: the file changed or the server
    // ignores ranges.
    if (Body.m_Prefix.isEmpty() || httpStatus(pReply) != 206)
    {
        Data = Body.m_Received;
        return true;
    }
    if (contentRangeStart(pReply) != Body.m_Prefix.size())
        return false;
    Data = Body.m_Prefix + Body.m_Received;
    return true;
}

void TDownloadPool::readRestOfBody(const QUrl& Url, QNetworkReplyWrapper* pReplyWrapper)
{
    // What Qt still buffers is at most its read buffer when paced; it is owed to the limit.
    const QByteArray Rest = pReplyWrapper->readAll();
    m_Limiter.charge(Rest.size());
    m_Bodies[Url].m_Received += Rest;
}

void TDownloadPool::keepPartialBody(const QUrl& Url, QNetworkReplyWrapper* pReplyWrapper)
{
    readRestOfBody(Url, pReplyWrapper);
    TBody Body = m_Bodies.take(Url);
    const QNetworkReply* pReply = pReplyWrapper->reply();
    if (!pReply || pReply->hasRawHeader("Content-Encoding"))
        return;
    // A weak ETag cannot guard a range.
    QByteArray Validator = pReply->rawHeader("ETag");
    if (Validator.isEmpty() || Validator.startsWith("W/"))
        Validator = pReply->rawHeader("Last-Modified");
    if (Validator.isEmpty())
        return;
    const int Status = httpStatus(pReply);
    if (Status == 200)
        Body.m_Prefix = Body.m_Received;
    else if (Status == 206 && !Body.m_Prefix.isEmpty() && contentRangeStart(pReply) == Body.m_Prefix.size())
        Body.m_Prefix += Body.m_Received;
    else
        return;
    Body.m_Received.clear();
    Body.m_Validator = Validator;
    if (!Body.m_Prefix.isEmpty())
        m_Bodies.insert(Url, Body);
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
    QByteArray Data;
    if (Code != QNetworkReply::NoError)
    {
        keepPartialBody(Url, pReplyWrapper);
        emit failed(Url, Code, pReplyWrapper->errorString());
    }
    else
    {
        readRestOfBody(Url, pReplyWrapper);
        if (isTruncated(pReplyWrapper, m_Bodies.value(Url).m_Received))
        {
            keepPartialBody(Url, pReplyWrapper);
            emit failed(Url, QNetworkReply::RemoteHostClosedError,
                        QStringLiteral("The connection closed before the whole body arrived"));
        }
        else if (!takeBody(Url, pReplyWrapper, Data))
            emit failed(Url, QNetworkReply::ProtocolFailure,
                        QStringLiteral("The server continued the body at another place than asked"));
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

    keepPartialBody(Url, pReplyWrapper);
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
