#pragma once

#include "launcher/engine/packedblobinfo.h"
#include "shared/packedblob.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>

namespace orvik::publisher
{

class TPublisherStore;

// Puts content into the store as packed blobs, on a pool of worker threads, so that packing (the
// slow part, LZMA above all) keeps every core busy while the caller reads and hashes the next
// files. Content already stored, or already handed over in this run, is never packed again.
//
// Memory stays bounded: the caller blocks in provide() while the content waiting for or being
// packed exceeds the budget (two maximum-size chunks per thread).
class TBlobWriter
{
public:
    struct TStatistics
    {
        int m_Written = 0;
        quint64 m_WrittenPackedBytes = 0;
        int m_Reused = 0;
        quint64 m_ReusedPackedBytes = 0;
        // Written blobs by the codec byte of their container.
        QMap<int, int> m_BlobsByCodec;
        QMap<int, quint64> m_PackedBytesByCodec;
    };

    // Codec and Level as for shared::encodePackedBlob (Level -1: the codec's strong default).
    // With ProbeIncompressible, see looksIncompressible.
    TBlobWriter(const TPublisherStore& Store, shared::EPackedBlobCodec Codec, int Level, int Threads,
                bool ProbeIncompressible = false);
    // Waits for the workers; their failures are dropped (call waitForDone to see them).
    ~TBlobWriter();
    TBlobWriter(const TBlobWriter&) = delete;
    TBlobWriter& operator=(const TBlobWriter&) = delete;

    // Lets every blob take the packing that costs the player least (choosePacking) instead of the
    // writer's codec; a negative value goes back to the codec. Call before the first provide().
    void setCodecChoice(int LzmaSavingPercent) { m_LzmaSavingPercent = LzmaSavingPercent; }

    // Makes sure the store will hold a blob of the content with this SHA-256 and size. Content is
    // called, on the caller's thread, only when the blob has to be packed. Throws TPublishError
    // when a worker has already failed, so that the caller stops early.
    void provide(const QByteArray& UnpackedHash, quint64 UnpackedSize,
                 const std::function<QByteArray()>& Content);
    // Waits until every blob is stored; throws TPublishError with the first failure.
    void waitForDone();

    // The blob of provided content, with its URL relative to the store; valid after waitForDone.
    launcher::TPackedBlobInfo blob(const QByteArray& UnpackedHash) const;
    TStatistics statistics() const;

    // Content packed as the writer does it: the codec's container, or the stored container when
    // the codec does not make it smaller or when ProbeIncompressible and looksIncompressible.
    static QByteArray pack(const QByteArray& Content, shared::EPackedBlobCodec Codec, int Level,
                           bool ProbeIncompressible = false);
    // True when eight 64 KiB samples spread over content of at least 1 MiB all stay above 98% of
    // their size under fast deflate: already compressed media, where LZMA would spend seconds per
    // chunk to gain nothing. Repeats further apart than deflate's 32 KiB window go unseen, so this
    // is a choice of speed over the last bit of size.
    static bool looksIncompressible(const QByteArray& Content);
    // The packing a player fetches and unpacks fastest: deflate at its strongest, which unpacks
    // many times faster than LZMA; LZMA (at Level) only where it packs at least LzmaSavingPercent
    // of deflate's size smaller, since on a slow link the bytes saved outweigh the slower unpacking;
    // stored when nothing shrinks.
    static QByteArray choosePacking(const QByteArray& Content, int Level, int LzmaSavingPercent,
                                    bool ProbeIncompressible = false);

private:
    // Runs Work on the pool; the budget units, acquired by the caller, are released after it.
    void start(int BudgetUnits, std::function<void()> Work);
    // Reuses the stored blob when it decodes to the content, else packs the content again.
    void reuseOrPackAgain(const QByteArray& UnpackedHash, const QByteArray& Content);
    void packAndWrite(const QByteArray& UnpackedHash, const QByteArray& Content);
    void record(const QByteArray& UnpackedHash, const launcher::TPackedBlobInfo& Blob, bool Reused,
                int Codec = -1);
    bool failed() const;
    void throwIfFailed() const;

    const TPublisherStore& m_Store;
    shared::EPackedBlobCodec m_Codec;
    int m_Level;
    bool m_ProbeIncompressible;
    int m_LzmaSavingPercent = -1;
    int m_BudgetUnits;
    QThreadPool m_Pool;
    QSemaphore m_Budget;
    // Caller's thread only: the content handed over so far.
    QSet<QByteArray> m_Provided;

    mutable QMutex m_Mutex;
    QHash<QByteArray, launcher::TPackedBlobInfo> m_Blobs;
    TStatistics m_Statistics;
    QString m_Error;
};

} // namespace orvik::publisher
