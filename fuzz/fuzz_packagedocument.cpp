// The package document reader takes its documents from the network. Whatever the bytes, it must
// not crash, and a configuration it accepts must hold together: the installation trusts it to
// name only paths inside the installation and chunks that exist. Input: the package document,
// optionally followed by a NUL byte and the asset document.
#include "launcher/engine/packageconfigurationreader.h"

#include <QJsonDocument>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

using orvik::launcher::TFileInPackage;
using orvik::launcher::TPackageConfigurationReader;

namespace
{

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

// The reader logs every refused document; printing them would cost most of the run.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(dropMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char*>(pData), int(Size));
    const int Separator = Input.indexOf('\0');
    const QByteArray Package = Separator < 0 ? Input : Input.left(Separator);
    const QByteArray Asset = Separator < 0 ? QByteArray() : Input.mid(Separator + 1);
    static const QUrl Base(QStringLiteral("https://cdn.example/client/1.0/"));

    TPackageConfigurationReader Reader(Package, Asset, Base, Base);
    if (!Reader.isValid())
    {
        if (!Reader.files().empty() || !Reader.chunks().empty() || Reader.errorText().isEmpty())
            abort();
        return 0;
    }
    // What QJsonDocument refuses is never taken as a configuration.
    if (QJsonDocument::fromJson(Package).isNull() ||
        (!Asset.isEmpty() && QJsonDocument::fromJson(Asset).isNull()))
        abort();
    const QString* pPrevious = nullptr;
    for (const TFileInPackage& File : Reader.files())
    {
        if (!TFileInPackage::isAcceptableLocalFile(File.m_LocalFile) || File.m_UnpackedHash.size() != 32)
            abort();
        // Sorted and unique, so that lookups find every file.
        if (pPrevious && !(*pPrevious < File.m_LocalFile))
            abort();
        pPrevious = &File.m_LocalFile;
        if (Reader.findFile(File.m_LocalFile) != &File)
            abort();
        quint64 Sum = 0;
        for (const qint32 Index : File.m_ChunkIndices)
        {
            if (Index < 0 || std::size_t(Index) >= Reader.chunks().size())
                abort();
            Sum += Reader.chunks()[std::size_t(Index)].m_UnpackedSize;
        }
        if (!File.m_ChunkIndices.empty() && Sum != File.m_UnpackedSize)
            abort();
        if (File.m_ChunkIndices.empty() && !File.m_Blob.m_Url.isValid())
            abort();
    }
    for (const auto& Chunk : Reader.chunks())
        if (!Chunk.m_Url.isValid() || Chunk.m_UnpackedHash.size() != 32 || Chunk.m_UnpackedSize == 0)
            abort();
    // A copy is what worker threads take; it must read the same.
    const TPackageConfigurationReader Copy = Reader;
    if (Copy.versionText() != Reader.versionText() || Copy.files().size() != Reader.files().size())
        abort();
    return 0;
}
