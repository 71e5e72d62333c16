#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace orvik::publisher
{

class TPublisherStore;

// Checks a whole store the way launchers will use it: every package and asset document in it
// must be readable as the launcher reads it, and every blob must be present and decode to the
// content the documents promise. Blobs no document names are checked against their names, which
// are the SHA-256 of their content.
class TStoreVerifier
{
public:
    struct TBlobProblem
    {
        // Relative to the store, "blobs/<sha256>.lzma".
        QString m_Path;
        bool m_Missing = false;
        // What is wrong with a blob that is there.
        QString m_Problem;
        // Document name -> the files (or "chunk N") of that document that need the blob.
        QMap<QString, QStringList> m_NamedBy;
    };

    struct TReport
    {
        int m_Documents = 0;
        int m_Blobs = 0;
        quint64 m_PackedBytes = 0;
        // Sorted by path.
        std::vector<TBlobProblem> m_BlobProblems;
        // "<document>: <what is wrong>".
        QStringList m_DocumentProblems;

        bool isSound() const { return m_BlobProblems.empty() && m_DocumentProblems.isEmpty(); }
    };

    // Threads below 1: one per core.
    TStoreVerifier(const TPublisherStore& Store, int Threads);
    TReport verify() const;

private:
    const TPublisherStore& m_Store;
    int m_Threads;
};

} // namespace orvik::publisher
