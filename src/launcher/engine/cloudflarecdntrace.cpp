/*
 * Fetches the trace through the shared download pool and records how the fetch ended. request()
 * starts a single-shot timer and enqueues the URL. The pool's success and failed signals, filtered
 * by URL and by the requested flag, either parse the reply or call fail(). A timeout also ends the
 * request through fail(). Each ending clears m_bRequested and emits diagnosticsTraceReceived, with
 * true meaning failure.
 */
#include "launcher/engine/cloudflarecdntrace.h"

#include "shared/downloadpool.h"

#include <QDebug>
#include <QThread>

namespace orvik::launcher
{

TCloudflareCdnTrace::TCloudflareCdnTrace(QUrl TraceUrl, std::shared_ptr<shared::TDownloadPool> pDownloadPool,
                                         QObject* pParent)
    : QObject(pParent), m_TraceUrl(std::move(TraceUrl)), m_pDownloadPool(std::move(pDownloadPool))
{
    m_TimeLimit.setSingleShot(true);
    m_TimeLimit.setInterval(DefaultTimeLimitMs);
    connect(&m_TimeLimit, &QTimer::timeout, this,
            [this]
            {
                // Ignores a timeout that comes after a reply has already ended the request.
                if (!m_bRequested)
                    return;
                qWarning() << "CDN trace" << m_TraceUrl << "did not answer within" << m_TimeLimit.interval()
                           << "ms"
                           << " Thread: " << QThread::currentThreadId();
                // Frees the pool's slot; the abandoned request is never reported.
                m_pDownloadPool->releaseDownload(m_TraceUrl);
                fail();
            });
    // Without a pool no signals are connected, and request() fails at once instead.
    if (m_pDownloadPool)
    {
        connect(m_pDownloadPool.get(), &shared::TDownloadPool::success, this,
                &TCloudflareCdnTrace::onDownloadSuccess);
        connect(m_pDownloadPool.get(), &shared::TDownloadPool::failed, this,
                &TCloudflareCdnTrace::onDownloadFailed);
    }
}

TCloudflareCdnTrace::~TCloudflareCdnTrace() = default;

void TCloudflareCdnTrace::request()
{
    // The final states and a running request make repeated calls do nothing, so the URL is
    // enqueued at most once.
    if (m_bReceived || m_bFailed || m_bRequested)
        return;
    if (!m_TraceUrl.isValid() || m_TraceUrl.isRelative() || !m_pDownloadPool)
    {
        fail();
        return;
    }
    // This flag is what the slots and the timer check before they accept an outcome.
    m_bRequested = true;
    m_TimeLimit.start();
    m_pDownloadPool->enqueueDownload(m_TraceUrl);
}

QString TCloudflareCdnTrace::formattedText() const
{
    return QStringLiteral("FL: %1, TS: %2, COLO: %3, IP: %4").arg(m_Fl, m_Ts, m_Colo, m_Ip);
}

void TCloudflareCdnTrace::parse(const QByteArray& Data)
{
    const QStringList Lines = QString::fromUtf8(Data).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& Line : Lines)
    {
        // Because empty parts are skipped, a line like "ts=" gives one part and is ignored. A
        // value that itself contains '=' gives three parts and is ignored too.
        const QStringList Parts = Line.split(QLatin1Char('='), Qt::SkipEmptyParts);
        if (Parts.size() != 2)
            continue;
        const QString& Key = Parts[0];
        // Trimming drops a trailing '\r' from CRLF lines. Keys are not trimmed.
        const QString Value = Parts[1].trimmed();
        if (Key.compare(QLatin1String("fl"), Qt::CaseInsensitive) == 0)
            m_Fl = Value;
        else if (Key.compare(QLatin1String("ts"), Qt::CaseInsensitive) == 0)
            m_Ts = Value;
        else if (Key.compare(QLatin1String("colo"), Qt::CaseInsensitive) == 0)
            m_Colo = Value;
        else if (Key.compare(QLatin1String("ip"), Qt::CaseInsensitive) == 0)
            m_Ip = Value;
    }
}

void TCloudflareCdnTrace::onDownloadSuccess(QUrl Url, QByteArray Data)
{
    // The pool is shared, so replies for other URLs arrive here too. Those are ignored, and so are
    // replies that come after the time limit.
    if (Url != m_TraceUrl || !m_bRequested)
        return;
    m_TimeLimit.stop();
    parse(Data);
    m_bReceived = true;
    m_bFailed = false;
    m_bRequested = false;
    // false reports success.
    emit diagnosticsTraceReceived(false);
}

void TCloudflareCdnTrace::onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString)
{
    if (Url != m_TraceUrl || !m_bRequested)
        return;
    qWarning() << "CDN trace" << Url << "failed:" << Code << ErrorString
               << " Thread: " << QThread::currentThreadId();
    fail();
}

void TCloudflareCdnTrace::fail()
{
    m_TimeLimit.stop();
    m_bReceived = false;
    m_bRequested = false;
    m_bFailed = true;
    emit diagnosticsTraceReceived(true);
}

} // namespace orvik::launcher
