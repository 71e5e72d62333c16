#pragma once

#include "shared/bandwidthlimiter.h"
#include "shared/networkaccessmanagerauthenticationhandler.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QHash>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <memory>

class QAbstractNetworkCache;

namespace shared
{

class QNetworkAccessManagerWrapper;
class QNetworkReplyWrapper;

// Runs HTTP GET downloads with at most a given number in flight and a queue for the rest.
//
// Every listener of a pool hears every report and picks its own by URL. In automatic release mode
// a download gives up its slot when its reply ends; in manual release mode the slot stays taken
// until releaseDownload, so that a user can hold it while it processes the data (the package
// downloader holds it until the chunk is written, which bounds the memory of chunks in flight).
//
// Each request is reported exactly once, by success or by failed, and only while it is the URL's
// current request: a reply whose error was already reported, or whose URL was released and asked
// for again, ends silently. Redirects are followed only when they do not lower the security level
// (an HTTPS URL redirected to HTTP fails with the reply's error). The pool never retries.
class TDownloadPool : public QObject
{
    Q_OBJECT
public:
    // AutomaticRelease true frees a slot as soon as its download ends; false keeps it until
    // releaseDownload.
    TDownloadPool(int MaxConcurrentDownloads,
                  std::shared_ptr<QNetworkAccessManagerWrapper> pNetworkAccessManager,
                  QObject* pParent = nullptr, bool AutomaticRelease = true);
    // Requests still in flight are abandoned; nothing is reported for them.
    ~TDownloadPool() override;

    bool isAutomaticRelease() const { return m_AutomaticRelease; }
    // The most body bytes per second all downloads of the pool together may read; 0 or less: no
    // limit. Applies to requests started afterwards and to those in flight.
    void setBandwidthLimit(qint64 BytesPerSecond);
    qint64 bandwidthLimit() const { return m_Limiter.bytesPerSecond(); }

signals:
    void success(QUrl url, QByteArray data);
    void failed(QUrl url, QNetworkReply::NetworkError code, QString errorString);
    void progress(QUrl Url, qlonglong BytesReceivedFromRequest);

public slots:
    // Asks for a download at the back of the queue. An invalid or relative URL fails at once with
    // ProtocolInvalidOperationError and "Invalid URL". A waiting URL moves to the back; an active
    // one is not requested again.
    virtual void enqueueDownload(QUrl Url);
    // The same at the front of the queue, without the URL check.
    virtual void enqueuePriorityDownload(QUrl Url);
    // 0 or less stops new starts; raising it starts waiting downloads at once.
    virtual void setMaxConcurrentDownloads(int MaxConcurrentDownloads);
    virtual int getMaxConcurrentDownloads();
    // Downloads holding a slot: in flight, or (manual release) ended and not yet released.
    virtual int getNumberOfActiveDownloads();
    // Active plus waiting downloads.
    virtual int getNumberOfOutstandingDownloads();
    virtual void setCache(QAbstractNetworkCache* pCache);
    // Frees the URL's slot and starts waiting downloads. A request still in flight is abandoned.
    virtual void releaseDownload(QUrl Url);

private slots:
    void onReplyFinished();
    void onReplyError(QNetworkReply::NetworkError Code);
    void onReplyProgress(qlonglong BytesReceivedFromRequest);

private:
    // The body of a URL's current request, and what an earlier request of it left.
    struct TBody
    {
        QByteArray m_Received;
        // Bytes of a failed earlier request that the current one continues.
        QByteArray m_Prefix;
        // ETag or Last-Modified of the answer the prefix came from.
        QByteArray m_Validator;
    };

    static bool isTruncated(const QNetworkReplyWrapper* pReplyWrapper, const QByteArray& Data);
    void onReplyReadyRead(const QUrl& Url, QNetworkReplyWrapper* pReplyWrapper);
    // Reads what the limit allows from every request in flight, in turn.
    void readPacedBodies();
    // The whole body of a request that ended well; false when a continued answer does not start
    // where the part kept ends.
    bool takeBody(const QUrl& Url, QNetworkReplyWrapper* pReplyWrapper, QByteArray& Data);
    // Reads what Qt still holds for a request that ended.
    void readRestOfBody(const QUrl& Url, QNetworkReplyWrapper* pReplyWrapper);
    // Keeps what a failed request received so that the next one can continue it.
    void keepPartialBody(const QUrl& Url, QNetworkReplyWrapper* pReplyWrapper);
    void enqueue(const QUrl& Url, bool AtFront);
    void startWaitingDownloads();
    void startDownload(const QUrl& Url);
    // True when pReplyWrapper is the request currently reported for its URL.
    bool isCurrentRequest(const QUrl& Url, const QNetworkReplyWrapper* pReplyWrapper) const;

    std::shared_ptr<QNetworkAccessManagerWrapper> m_pNetworkAccessManager;
    // URLs holding a slot. The value is the request in flight; it is null once the request has
    // been reported and the slot is only held (manual release).
    QMap<QUrl, QPointer<QNetworkReplyWrapper>> m_ActiveDownloads;
    int m_MaxConcurrentDownloads;
    std::deque<QUrl> m_WaitingDownloads;
    // The same URLs as a set: a package asks for tens of thousands of chunks at once, and a
    // search of the queue for each of them would take the GUI thread minutes.
    QSet<QUrl> m_WaitingUrls;
    TNetworkAccessManagerAuthenticationHandler m_AuthenticationHandler;
    bool m_AutomaticRelease;
    QHash<QUrl, TBody> m_Bodies;
    TBandwidthLimiter m_Limiter;
    QTimer m_PaceTimer;
    // Where the next paced round starts, so that no request is always served first.
    int m_PaceCursor = 0;
};

} // namespace shared
