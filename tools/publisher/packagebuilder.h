#pragma once

#include "launcher/engine/packageconfigurationreader.h"
#include "publisher/blobwriter.h"
#include "publisher/packageoptions.h"

#include <QByteArray>

namespace orvik::publisher
{

class TPublisherStore;

// The documents of one build, ready to be written, and what it took to make them.
struct TBuiltPackage
{
    QByteArray m_PackageDocument;
    // Empty when the build has no asset document.
    QByteArray m_AssetDocument;
    // The documents as the launcher reads them, against the store's root.
    launcher::TPackageConfigurationReader m_Configuration;
    int m_Files = 0;
    quint64 m_Bytes = 0;
    int m_ChunkedFiles = 0;
    int m_Chunks = 0;
    TBlobWriter::TStatistics m_Blobs;
};

// Turns a directory of game files into the blobs and documents of one build: small files become
// one blob each, files above the threshold are cut with the launcher's own content-defined chunker
// so that the launcher finds the same pieces in installed files, and every distinct content is
// stored once. The blobs go into the store as they are packed; the documents are only returned,
// and only once every blob is stored and the documents read back as a valid configuration.
class TPackageBuilder
{
public:
    TPackageBuilder(const TPackageOptions& Options, const TPublisherStore& Store);

    // Throws TPublishError on unreadable input, a missing executable, or a store that cannot be
    // written. Blobs stored before a failure stay: they are complete and will be reused.
    TBuiltPackage build();

private:
    const TPackageOptions& m_Options;
    const TPublisherStore& m_Store;
};

} // namespace orvik::publisher
