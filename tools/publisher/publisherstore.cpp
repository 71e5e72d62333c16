/*
 * Opens, checks and locks a store directory and gives path-based access to its files. The
 * constructor refuses anything that is neither a store nor, with Create, an empty or missing
 * directory. It then creates "blobs", takes the lock file and reads or creates the index. Writes
 * go through TAtomicFileWriter. hasPackedBlob inspects only a blob's container header and file
 * size and does not decode the blob.
 */
#include "publisher/publisherstore.h"

#include "publisher/atomicfilewriter.h"
#include "publisher/publisherror.h"
#include "shared/packedblob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

namespace orvik::publisher
{

namespace
{

// The lock file sits in the store root beside the index.
const char LockFileName[] = ".vestra-store.lock";

// Reads one base-128 size of the container; false when it runs past the end or beyond 64 bits.
bool readSize(const QByteArray& Data, int& Position, quint64& Value)
{
    // Each byte carries seven bits, low bits first, and a set high bit means another byte follows.
    // Bytes 0x96 0x01 give 0x16 + (1 << 7) = 150. At most ten bytes are read (Shift 0 to 63).
    Value = 0;
    for (int Shift = 0; Shift < 64 && Position < Data.size(); Shift += 7)
    {
        const auto Byte = quint8(Data[Position++]);
        Value |= quint64(Byte & 0x7F) << Shift;
        if (!(Byte & 0x80))
            return true;
    }
    return false;
}

bool isDecodableCodec(int Codec)
{
    using shared::EPackedBlobCodec;
    // Only these codecs count; a container that names any other codec is treated as not stored.
    switch (EPackedBlobCodec(Codec))
    {
    case EPackedBlobCodec::Stored:
    case EPackedBlobCodec::Deflate:
    case EPackedBlobCodec::Lzip:
    case EPackedBlobCodec::Lzma:
    case EPackedBlobCodec::LzmaAlt:
    case EPackedBlobCodec::Zpaq:
        return true;
    default:
        return false;
    }
}

} // namespace

TPublisherStore::TPublisherStore(const QString& Path, bool Create)
    : m_Path(QDir::cleanPath(QFileInfo(Path).absoluteFilePath()))
{
    const QFileInfo Info(m_Path);
    const QString IndexPath = absolutePath(QLatin1String(TStoreIndex::FileName));
    if (Info.exists() && !Info.isDir())
        throw TPublishError(
            QStringLiteral("'%1' is not a publisher store: it is not a directory").arg(m_Path));
    // Hidden and system entries count too, so a directory holding only a dotfile is not empty.
    const bool Empty = !Info.exists() || QDir(m_Path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                              QDir::NoDotAndDotDot);
    const bool New = !QFileInfo::exists(IndexPath);
    // A new store needs Create and an empty or missing directory. An existing index opens the
    // store whatever else the directory holds.
    if (New && !(Create && Empty))
        throw TPublishError(Info.exists()
                                ? QStringLiteral("'%1' is not a publisher store: it has no %2")
                                      .arg(m_Path, QLatin1String(TStoreIndex::FileName))
                                : QStringLiteral("publisher store '%1' does not exist").arg(m_Path));
    // mkpath also creates the store root when it does not exist yet.
    if (!QDir().mkpath(absolutePath(QStringLiteral("blobs"))))
        throw TPublishError(QStringLiteral("cannot create the directory '%1'").arg(absolutePath("blobs")));

    m_pLock = std::make_unique<QLockFile>(absolutePath(QLatin1String(LockFileName)));
    m_pLock->setStaleLockTime(0);
    // tryLock(0) fails at once instead of waiting, and the holder's process id and host go into
    // the message.
    if (!m_pLock->tryLock(0))
    {
        qint64 Pid = 0;
        QString Host, Application;
        m_pLock->getLockInfo(&Pid, &Host, &Application);
        throw TPublishError(QStringLiteral("publisher store '%1' is in use by process %2 on %3")
                                .arg(m_Path)
                                .arg(Pid)
                                .arg(Host));
    }
    // The index is read only after the lock is held, so another publisher cannot change it in
    // between. A new store gets an empty index written at once, which makes the directory a store
    // when it is next opened.
    if (New)
        writeIndex(TStoreIndex());
    else
        m_Index = TStoreIndex::fromJson(readFile(QLatin1String(TStoreIndex::FileName)), IndexPath);
}

TPublisherStore::~TPublisherStore() = default;

QUrl TPublisherStore::baseUrl() const
{
    // The trailing "/" makes relative URLs like "blobs/x" resolve inside the root rather than
    // beside it.
    return QUrl::fromLocalFile(m_Path + QLatin1Char('/'));
}

QString TPublisherStore::absolutePath(const QString& RelativePath) const
{
    return m_Path + QLatin1Char('/') + RelativePath;
}

void TPublisherStore::writeIndex(const TStoreIndex& Index)
{
    writeFile(QLatin1String(TStoreIndex::FileName), Index.toJson());
    m_Index = Index;
}

QString TPublisherStore::blobPath(const QByteArray& UnpackedHash, bool Packed)
{
    // toHex gives lowercase hex, so a hash always maps to the same file name.
    const QString Name = QStringLiteral("blobs/") + QString::fromLatin1(UnpackedHash.toHex());
    return Packed ? Name + QStringLiteral(".lzma") : Name;
}

bool TPublisherStore::hasPackedBlob(const QByteArray& UnpackedHash, quint64 UnpackedSize) const
{
    QFile File(absolutePath(blobPath(UnpackedHash, true)));
    if (!File.open(QIODevice::ReadOnly))
        return false;
    // The marker, the codec and two sizes of at most ten bytes each; we never write leading zeros.
    const QByteArray Header = File.read(22);
    int Position = 0;
    quint64 Unpacked = 0, Packed = 0;
    if (Header.size() < 2 || Header[0] != shared::PackedBlobMarker || !isDecodableCodec(quint8(Header[1])))
        return false;
    Position = 2;
    if (!readSize(Header, Position, Unpacked) || !readSize(Header, Position, Packed))
        return false;
    // The file must hold exactly the header plus the packed bytes. With one-byte sizes the header
    // ends at position 4, so Packed = 100 needs a 104-byte file.
    return Unpacked == UnpackedSize && Packed > 0 && quint64(File.size()) == quint64(Position) + Packed;
}

QString TPublisherStore::documentName(const QString& Package, const QString& Version, const QString& Os,
                                      const QString& Architecture, bool Assets)
{
    return QStringLiteral("%1-%2-%3-%4.%5.json")
        .arg(Package, Version, Os, Architecture,
             Assets ? QStringLiteral("assets") : QStringLiteral("package"));
}

QByteArray TPublisherStore::readFile(const QString& RelativePath) const
{
    QFile File(absolutePath(RelativePath));
    if (!File.open(QIODevice::ReadOnly))
        throw TPublishError(QStringLiteral("cannot read '%1': %2").arg(File.fileName(), File.errorString()));
    const QByteArray Data = File.readAll();
    // readAll reports no failure by itself, so the error state is checked after it.
    if (File.error() != QFileDevice::NoError)
        throw TPublishError(QStringLiteral("cannot read '%1': %2").arg(File.fileName(), File.errorString()));
    return Data;
}

void TPublisherStore::writeFile(const QString& RelativePath, const QByteArray& Data) const
{
    TAtomicFileWriter::write(absolutePath(RelativePath), Data);
}

} // namespace orvik::publisher
