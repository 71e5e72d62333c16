/*
 * Fetches one image over http or https with a network manager of its own, waiting in a nested
 * event loop until the reply finishes, the time limit runs out or the guard object is destroyed,
 * whichever comes first. After the loop the outcome is decided by what ended the wait. A vanished
 * guard or an unfinished reply aborts the request, and a network error or undecodable data is
 * logged. Otherwise the bytes are decoded into the returned image. The reply is deleted before the
 * manager leaves scope.
 */
#include "shared/hintpicturefetcher.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace shared
{

namespace
{
// A hint picture is a small banner; anything far larger is not one and is not held in memory.
constexpr qint64 MaximumPictureBytes = 16 * 1024 * 1024;
} // namespace

QImage fetchHintPicture(const QUrl& Url, int TimeLimitMs, const QObject* pGuard)
{
    const QString Scheme = Url.scheme();
    // Any other scheme, such as file or ftp, returns a null image without starting a request.
    if (!Url.isValid() || (Scheme != QLatin1String("http") && Scheme != QLatin1String("https")))
        return QImage();

    // A manager of its own: the wait below must not depend on anything the events run meanwhile
    // may destroy.
    QNetworkAccessManager Manager;
    QNetworkRequest Request(Url);
    // Redirects are followed only when they keep the security level, so an https request is not
    // redirected to plain http.
    Request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* pReply = Manager.get(Request);
    QEventLoop Loop;
    QTimer TimeLimit;
    TimeLimit.setSingleShot(true);
    QObject::connect(&TimeLimit, &QTimer::timeout, &Loop, &QEventLoop::quit);
    QObject::connect(pReply, &QNetworkReply::finished, &Loop, &QEventLoop::quit);
    QObject::connect(pReply, &QNetworkReply::downloadProgress, &Loop,
                     [pReply](qint64 Received, qint64)
                     {
                         // Aborting makes the reply finish with an error, so an oversized download
                         // ends in the error branch below instead of being decoded.
                         if (Received > MaximumPictureBytes)
                             pReply->abort();
                     });
    // The QPointer becomes null when pGuard is destroyed during the loop, which is how the guard
    // branch below tells that case apart.
    QPointer<const QObject> Guard(pGuard);
    if (pGuard)
        QObject::connect(pGuard, &QObject::destroyed, &Loop, &QEventLoop::quit);
    TimeLimit.start(TimeLimitMs);
    Loop.exec();

    QImage Picture;
    // Checked first, so a wait ended by the widget's destruction is not also logged as a timeout.
    if (pGuard && !Guard)
    {
        pReply->abort();
    }
    else if (!pReply->isFinished())
    {
        qWarning() << "Hint picture" << Url << "did not arrive within" << TimeLimitMs << "ms"
                   << " Thread: " << QThread::currentThreadId();
        pReply->abort();
    }
    else if (pReply->error() != QNetworkReply::NoError)
    {
        qWarning() << "Hint picture" << Url << "failed:" << pReply->error() << pReply->errorString()
                   << " Thread: " << QThread::currentThreadId();
    }
    else if (!Picture.loadFromData(pReply->readAll()))
    {
        qWarning() << "Hint picture" << Url << "is no picture"
                   << " Thread: " << QThread::currentThreadId();
    }
    // The reply must go before Manager, which is destroyed at the end of this scope.
    delete pReply;
    return Picture;
}

} // namespace shared
