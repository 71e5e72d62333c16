#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace orvik::publisher
{

// What one blob file of a store holds, found by reading, hashing and (for a packed blob)
// decoding it: the facts a check compares with what the documents promise.
struct TStoreBlobFacts
{
    bool m_Exists = false;
    // Why the file could not be read or decoded; empty when it could.
    QString m_ReadError;
    QString m_DecodeError;
    quint64 m_PackedSize = 0;
    QByteArray m_PackedHash;
    // The content a launcher installs: the decoded bytes, or the file itself when not decoded.
    quint64 m_UnpackedSize = 0;
    QByteArray m_UnpackedHash;
};

// Reads, decodes and hashes blob files on a pool of threads, so that a check of a whole store
// runs at the speed of the disk, the decoders and SHA-256 together rather than one after another.
class TStoreBlobCheck
{
public:
    struct TRequest
    {
        QString m_FilePath;
        // The file is a packed container whose content is what the launcher installs.
        bool m_Decode = true;
    };

    static TStoreBlobFacts examine(const TRequest& Request);
    // The facts of every request, in the order given. Threads below 1 means one per core.
    static std::vector<TStoreBlobFacts> examineAll(const std::vector<TRequest>& Requests, int Threads);
};

} // namespace orvik::publisher
