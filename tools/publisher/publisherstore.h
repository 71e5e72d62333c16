#pragma once

#include "publisher/storeindex.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

class QLockFile;

namespace orvik::publisher
{

// A directory that a plain HTTP server serves to the launcher:
//
//   vestra-store.json                          the index of published builds; marks the store
//   blobs/<sha256>.lzma                        every file and chunk as a packed blob container
//                                              (any codec), named by the SHA-256 of its content
//   blobs/<sha256>                             content published as it is (empty files only)
//   <package>-<version>-<os>-<arch>.package.json, .assets.json
//                                              package and asset documents of each build
//   qlnmetadata.json (or another name)         main configuration
//
// Documents sit in the root so that every URL in them is a plain relative path ("blobs/...")
// that any server resolves the same way; identical content is one blob for all packages and
// versions. One publisher at a time: the store is locked while this object lives.
class TPublisherStore
{
public:
    // Opens the store at Path. With Create, a directory that does not exist or is empty becomes a
    // new store. Throws TPublishError when Path is not a store (a file, or a directory with other
    // content and no index), when its index is unreadable, or when another publisher holds it.
    TPublisherStore(const QString& Path, bool Create);
    ~TPublisherStore();
    TPublisherStore(const TPublisherStore&) = delete;
    TPublisherStore& operator=(const TPublisherStore&) = delete;

    const QString& path() const { return m_Path; }
    // The root as a file URL ending in "/": what the documents' relative URLs resolve against.
    QUrl baseUrl() const;
    QString absolutePath(const QString& RelativePath) const;

    const TStoreIndex& index() const { return m_Index; }
    // Replaces the index on disk; called after the documents it lists are in place.
    void writeIndex(const TStoreIndex& Index);

    // Relative path of the blob of some content: "blobs/<hex>.lzma" when packed, "blobs/<hex>"
    // when published as it is.
    static QString blobPath(const QByteArray& UnpackedHash, bool Packed);
    // True when a packed blob of that content is already stored: its container must name a codec
    // the launcher decodes and the unpacked size; the packed data are trusted, because blobs only
    // ever appear complete (see writeFile).
    bool hasPackedBlob(const QByteArray& UnpackedHash, quint64 UnpackedSize) const;

    // "<package>-<version>-<os>-<architecture>.package.json" or ".assets.json".
    static QString documentName(const QString& Package, const QString& Version, const QString& Os,
                                const QString& Architecture, bool Assets);
    // Reads a file of the store; throws TPublishError when it cannot.
    QByteArray readFile(const QString& RelativePath) const;
    // Writes a file of the store atomically (TAtomicFileWriter).
    void writeFile(const QString& RelativePath, const QByteArray& Data) const;

private:
    QString m_Path;
    std::unique_ptr<QLockFile> m_pLock;
    TStoreIndex m_Index;
};

} // namespace orvik::publisher
