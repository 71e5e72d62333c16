#include "shared/downloadpool.h"
#include "shared/qnetworkaccessmanagerwrapper.h"
#include "support/testhttpserver.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace shared;

namespace
{

QByteArray content(int Size)
{
    QByteArray Data(Size, Qt::Uninitialized);
    for (int i = 0; i < Size; ++i)
        Data[i] = char(i * 31 + i / 977);
    return Data;
}

// A pool as an installation uses it: manual release, a manager of its own.
struct TPool
{
    TPool()
        : m_Pool(4,
                 std::make_shared<QNetworkAccessManagerWrapper>(std::make_shared<QNetworkAccessManager>()),
                 nullptr, false),
          m_Success(&m_Pool, &TDownloadPool::success), m_Failed(&m_Pool, &TDownloadPool::failed)
    {
    }
    // Asks again after a failure, as the package downloader does.
    void retry(const QUrl& Url)
    {
        m_Pool.releaseDownload(Url);
        m_Pool.enqueueDownload(Url);
    }

    TDownloadPool m_Pool;
    QSignalSpy m_Success;
    QSignalSpy m_Failed;
};

constexpr int BlobSize = 400000;
constexpr int CutAfter = 150000;
const QByteArray ETag = "\"blob-1\"";

QByteArray firstRange(const QList<QByteArray>& Headers)
{
    for (const QByteArray& Header : Headers)
        if (!Header.isEmpty())
            return Header;
    return QByteArray();
}

} // namespace

// The pool on a player's link: a body cut off is continued where it stopped, and a bandwidth limit
// holds all downloads together to their share.
class TestDownloadPoolLink : public QObject
{
    Q_OBJECT

private slots:
    // The first answer is cut; what the second request asks for and what the server answers
    // decide what the pool reports.
    void resumeAfterCut_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("succeeds");
        // 206 from where the first answer stopped: the parts are joined.
        QTest::newRow("continued") << "206" << true;
        // The file changed or ranges are not served: the whole body again.
        QTest::newRow("whole body") << "200" << true;
        // A range from elsewhere cannot be joined: failed, and the next request starts afresh.
        QTest::newRow("wrong start") << "206-elsewhere" << false;
    }
    void resumeAfterCut()
    {
        QFETCH(QString, answer);
        QFETCH(bool, succeeds);
        const QByteArray Blob = content(BlobSize);
        TTestHttpServer Server;
        QList<QByteArray> Ranges;
        QList<QByteArray> IfRanges;
        Server.serveHandler("/blob",
                            [&](const TTestHttpRequest& Request)
                            {
                                Ranges.append(Request.header("Range"));
                                IfRanges.append(Request.header("If-Range"));
                                TTestHttpResponse Response;
                                Response.header("ETag", ETag);
                                // Qt may itself send a cut request once more before it
                                // reports the failure; every whole request is cut until the
                                // pool has asked for a range.
                                if (firstRange(Ranges).isEmpty())
                                    return Response.body(Blob).cutAfter(CutAfter);
                                if (Request.header("Range").isEmpty() || answer == "200")
                                    return Response.body(Blob);
                                const int Start = answer == "206" ? CutAfter : CutAfter - 10;
                                return Response.status(206).body(Blob.mid(Start)).header(
                                    "Content-Range", QStringLiteral("bytes %1-%2/%3")
                                                         .arg(Start)
                                                         .arg(Blob.size() - 1)
                                                         .arg(Blob.size())
                                                         .toLatin1());
                            });
        TPool Pool;
        const QUrl Url = Server.url("/blob");
        Pool.m_Pool.enqueueDownload(Url);
        QVERIFY(Pool.m_Failed.wait(10000));
        Pool.retry(Url);
        QTRY_COMPARE_WITH_TIMEOUT(Pool.m_Success.count() + Pool.m_Failed.count(), 2, 10000);
        QCOMPARE(firstRange(Ranges), QByteArray("bytes=") + QByteArray::number(CutAfter) + "-");
        QCOMPARE(firstRange(IfRanges), ETag);
        if (succeeds)
        {
            QCOMPARE(Pool.m_Success.count(), 1);
            QCOMPARE(Pool.m_Success.at(0).at(1).toByteArray(), Blob);
            return;
        }
        QCOMPARE(Pool.m_Failed.count(), 2);
        Pool.retry(Url);
        QVERIFY(Pool.m_Success.wait(10000));
        QCOMPARE(Ranges.last(), QByteArray());
        QCOMPARE(Pool.m_Success.at(0).at(1).toByteArray(), Blob);
    }

    // A body that was reported is never continued: a retry after a bad hash starts afresh, and
    // an answer without a validator cannot be continued safely.
    void noResumeWithoutCutOrValidator_data()
    {
        QTest::addColumn<bool>("validator");
        QTest::newRow("after a whole body") << true;
        QTest::newRow("no validator") << false;
    }
    void noResumeWithoutCutOrValidator()
    {
        QFETCH(bool, validator);
        const QByteArray Blob = content(BlobSize);
        TTestHttpServer Server;
        QList<QByteArray> Ranges;
        Server.serveHandler("/blob",
                            [&](const TTestHttpRequest& Request)
                            {
                                Ranges.append(Request.header("Range"));
                                TTestHttpResponse Response;
                                if (validator)
                                    Response.header("ETag", ETag);
                                if (!validator && Ranges.size() == 1)
                                    Response.cutAfter(CutAfter);
                                return Response.body(Blob);
                            });
        TPool Pool;
        const QUrl Url = Server.url("/blob");
        Pool.m_Pool.enqueueDownload(Url);
        QTRY_COMPARE_WITH_TIMEOUT(Pool.m_Success.count() + Pool.m_Failed.count(), 1, 10000);
        Pool.retry(Url);
        QTRY_COMPARE_WITH_TIMEOUT(Pool.m_Success.count() + Pool.m_Failed.count(), 2, 10000);
        QCOMPARE(Ranges, (QList<QByteArray>{QByteArray(), QByteArray()}));
        QCOMPARE(Pool.m_Success.last().at(1).toByteArray(), Blob);
    }

    // Two downloads under one limit are never read faster than the limit together (less the
    // bucket a pool may start with); the upper side is the shaped-link benchmark's to show.
    void limitHoldsAllDownloadsTogether()
    {
        const qint64 Limit = 1024 * 1024;
        const QByteArray Blob = content(1024 * 1024);
        TTestHttpServer Server;
        Server.serveData("/a", Blob);
        Server.serveData("/b", Blob);
        TPool Pool;
        Pool.m_Pool.setBandwidthLimit(Limit);
        QCOMPARE(Pool.m_Pool.bandwidthLimit(), Limit);
        QElapsedTimer Clock;
        Clock.start();
        Pool.m_Pool.enqueueDownload(Server.url("/a"));
        Pool.m_Pool.enqueueDownload(Server.url("/b"));
        QTRY_COMPARE_WITH_TIMEOUT(Pool.m_Success.count(), 2, 30000);
        const qint64 ElapsedMs = Clock.elapsed();
        QCOMPARE(Pool.m_Success.at(0).at(1).toByteArray(), Blob);
        QCOMPARE(Pool.m_Success.at(1).at(1).toByteArray(), Blob);
        // The bucket holds half a second; Qt's buffers, the tail read at the end of each reply,
        // are owed and paid back before the next read, but the last ones are not.
        const qint64 Unpaced = Limit / 2 + 2 * 64 * 1024;
        const qint64 FloorMs = (2 * Blob.size() - Unpaced) * 1000 / Limit;
        QVERIFY2(ElapsedMs >= FloorMs,
                 qPrintable(QStringLiteral("%1 ms for %2 bytes").arg(ElapsedMs).arg(2 * Blob.size())));
    }
};

QTEST_GUILESS_MAIN(TestDownloadPoolLink)
#include "tst_downloadpoollink.moc"
