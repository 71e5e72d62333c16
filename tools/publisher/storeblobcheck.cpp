/*
 * Reads, hashes and optionally decodes store blob files, one request per file, on a bounded thread
 * pool. examine() fills a TStoreBlobFacts and records read, decode and allocation failures as text
 * rather than throwing them. examineAll() hands requests to workers through a shared atomic
 * counter and keeps the results in request order.
 */
#include "publisher/storeblobcheck.h"

#include "shared/decompressionerror.h"
#include "shared/packedblob.h"
#include "shared/sha256.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>

namespace orvik::publisher
{

TStoreBlobFacts TStoreBlobCheck::examine(const TRequest& Request)
{
    TStoreBlobFacts Facts;
    QFile File(Request.m_FilePath);
    // A link or a directory under a blob's name is not a blob a server would hand out as one.
    const QFileInfo Info(Request.m_FilePath);
    // A dangling link has exists() false but still counts as present, so it is reported below as
    // not a plain file rather than as missing.
    Facts.m_Exists = Info.exists() || Info.isSymLink();
    if (!Facts.m_Exists)
        return Facts;
    if (!Info.isFile() || Info.isSymLink())
    {
        Facts.m_ReadError = QStringLiteral("not a plain file");
        return Facts;
    }
    if (!File.open(QIODevice::ReadOnly))
    {
        Facts.m_ReadError = File.errorString();
        return Facts;
    }
    QByteArray Packed;
    try
    {
        Packed = File.readAll();
    }
    catch (const std::bad_alloc&)
    {
        Facts.m_ReadError = QStringLiteral("too large to read");
        return Facts;
    }
    if (File.error() != QFileDevice::NoError)
    {
        Facts.m_ReadError = File.errorString();
        return Facts;
    }
    File.close();
    Facts.m_PackedSize = quint64(Packed.size());
    Facts.m_PackedHash = shared::TSha256::hash(Packed);
    // When the file is not decoded, the unpacked facts mirror the file itself, so callers compare
    // the same pair of fields either way.
    if (!Request.m_Decode)
    {
        Facts.m_UnpackedSize = Facts.m_PackedSize;
        Facts.m_UnpackedHash = Facts.m_PackedHash;
        return Facts;
    }
    try
    {
        const QByteArray Unpacked = shared::decodePackedBlob(Packed);
        Facts.m_UnpackedSize = quint64(Unpacked.size());
        Facts.m_UnpackedHash = shared::TSha256::hash(Unpacked);
    }
    catch (const shared::TDecompressionError& Error)
    {
        Facts.m_DecodeError = QString::fromUtf8(Error.what());
    }
    catch (const std::bad_alloc&)
    {
        Facts.m_DecodeError = QStringLiteral("its content does not fit in memory");
    }
    return Facts;
}

std::vector<TStoreBlobFacts> TStoreBlobCheck::examineAll(const std::vector<TRequest>& Requests, int Threads)
{
    std::vector<TStoreBlobFacts> Results(Requests.size());
    if (Threads < 1)
        Threads = std::max(1, QThread::idealThreadCount());
    // Workers are capped at the number of requests, with at least one: 8 threads for 3 requests
    // start 3 workers.
    Threads = int(std::min<std::size_t>(std::size_t(Threads), std::max<std::size_t>(1, Requests.size())));
    // Workers take the next blob as they finish one, so a few large blobs do not leave the other
    // cores idle behind them.
    std::atomic<std::size_t> Next{0};
    QThreadPool Pool;
    Pool.setMaxThreadCount(Threads);
    for (int i = 0; i < Threads; ++i)
        Pool.start(
            [&]
            {
                // Each index is claimed once by the atomic increment, so every result slot is
                // written by a single worker and needs no lock.
                for (std::size_t Index = Next++; Index < Requests.size(); Index = Next++)
                    Results[Index] = examine(Requests[Index]);
            });
    // Results and Next live on this stack frame, and waiting here keeps them alive until every
    // worker has finished.
    Pool.waitForDone();
    return Results;
}

} // namespace orvik::publisher
