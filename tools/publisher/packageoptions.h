#pragma once

#include "launcher/engine/contentdefinedchunker.h"
#include "shared/packedblob.h"

#include <QString>
#include <QStringList>
#include <QThread>

namespace orvik::publisher
{

// What to publish and how: one build of one package version.
struct TPackageOptions
{
    QString m_StorePath;
    QString m_InputDirectory;
    QString m_Name;
    QString m_Version;
    // Version of the asset document; the package version when empty.
    QString m_AssetVersion;
    QString m_Os = QStringLiteral("windows");
    QString m_Architecture = QStringLiteral("x86_64");
    // Path of the client executable below the input directory; empty for none.
    QString m_Executable;
    QStringList m_Parameters;
    // "first"/"second" and "regular"/"preview"/"beta"/"test"; empty leaves the key out.
    QString m_Generation;
    QString m_Variant;
    // Files matching any of these go into an asset document; none: no asset document.
    QStringList m_AssetGlobs;
    shared::EPackedBlobCodec m_Codec = shared::EPackedBlobCodec::Lzma;
    int m_Level = -1;
    // Each blob's codec is chosen by what it costs the player (TBlobWriter::choosePacking) unless
    // a codec is named; LZMA then has to pack at least this share smaller than deflate.
    bool m_ChooseCodec = true;
    int m_LzmaSavingPercent = 10;
    // Store content whose samples do not compress without running the codec (TBlobWriter).
    bool m_ProbeIncompressible = false;
    // Files larger than this are cut into content-defined chunks.
    quint64 m_ChunkThreshold = launcher::TContentDefinedChunker::MinimumSize;
    int m_Threads = QThread::idealThreadCount();
    // The version clients update from, for the download estimate; empty: the last one published.
    QString m_PreviousVersion;
    // Replace a build of the same version whose documents differ.
    bool m_Force = false;
};

} // namespace orvik::publisher
