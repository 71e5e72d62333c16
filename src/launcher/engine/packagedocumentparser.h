#pragma once

#include "launcher/engine/fileinpackage.h"
#include "launcher/engine/jsonpullreader.h"
#include "launcher/engine/packedblobinfo.h"
#include "shared/resolverelativeurl.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

namespace orvik::launcher
{

// Reads one package or asset document into its entries, straight from the bytes. It checks what
// each value says on its own (types of the checked keys, hexadecimal hashes, sizes, index
// values); whether entries fit together is checked by TPackageConfigurationReader once both
// documents are in. Keys that appear twice in one object behave as in QJsonDocument: the last
// one counts.
class TPackageDocumentParser
{
public:
    enum class EDocument
    {
        Package,
        Asset
    };

    // Limits that keep a hostile document from exhausting memory; a real package lists a few
    // hundred thousand files (about 80 MiB of JSON) and a few ten thousand chunks.
    static constexpr qint64 MaxDocumentSize = qint64(256) << 20;
    static constexpr qint64 MaxEntries = qint64(1) << 22; // files, chunks, patches, parameters
    static constexpr qint64 MaxChunkIndices = qint64(1) << 20;
    // Sizes beyond 2^53 bytes cannot be written exactly as JSON numbers and exist on no disk.
    static constexpr quint64 MaxSize = quint64(1) << 53;

    // Shared by the two documents of one configuration.
    struct TBudget
    {
        qint64 m_Entries = 0;
        qint64 m_ChunkIndices = 0;
    };

    TPackageDocumentParser(EDocument Kind, const QByteArray& Document, const QUrl& BaseUrl, TBudget& Budget);

    // False when the document is not JSON (isSyntaxError) or an entry cannot be read; the first
    // problem is in errorText.
    bool parse();
    bool isSyntaxError() const { return m_SyntaxError; }
    const QString& errorText() const { return m_Error; }

    // Package document: the string value of "version" only. Asset document: a number in decimal,
    // a string as it is, anything else empty.
    QString m_Version;
    QString m_Executable;
    QString m_Generation;
    QString m_Variant;
    QStringList m_Parameters;
    std::vector<TPackedBlobInfo> m_Chunks;
    std::vector<TFileInPackage> m_Files;
    // TRelativeUrlResolver keys of the URLs of m_Chunks and of the files' blobs, position by
    // position (0 for an empty URL).
    std::vector<quint64> m_ChunkUrlKeys;
    std::vector<quint64> m_FileUrlKeys;

private:
    // Problems of the keys of one entry, one per key, so that a repeated key replaces its own
    // earlier problem only.
    enum EKeySlot
    {
        UrlSlot,
        PackedSizeSlot,
        PackedHashSlot,
        UnpackedSizeSlot,
        UnpackedHashSlot,
        ChunksSlot,
        SlotCount
    };
    using TKeyProblems = QString[SlotCount];

    void readTopLevel();
    void readChunks();
    void readFiles();
    bool readBlobKey(std::string_view Key, TPackedBlobInfo& Blob, quint64& UrlKey, TKeyProblems& Problems);
    void readFile(TFileInPackage& File, quint64& UrlKey, QString& Problem);
    void readChunk(TPackedBlobInfo& Chunk, quint64& UrlKey, QString& Problem);
    void readChunkIndices(std::vector<qint32>& Indices, QString& Problem);
    void readPatches(std::vector<TFilePatch>& Patches);
    void readPatch(TFilePatch& Patch);
    void readParameters();
    QString readStringOrEmpty();
    bool readBooleanOr(bool Default);
    qint64 readIntegerOrZero();
    void readSize(quint64& Size, QString& Problem, const char* pKey);
    void readHash(QByteArray& Hash, QString& Problem, const char* pKey);
    void readUrl(QUrl& Url, quint64& UrlKey, QString& Problem, const char* pKey);
    bool takeEntry();

    EDocument m_Kind;
    QByteArray m_Document;
    shared::TRelativeUrlResolver m_Resolver;
    TBudget& m_Budget;
    TJsonPullReader m_Reader;
    bool m_SyntaxError = false;
    bool m_OverBudget = false;
    QString m_Error;
    // Problems found while reading the current "chunks" and "files" members; a later member of the
    // same name replaces the earlier one and its problem.
    QString m_ChunksProblem;
    QString m_FilesProblem;
};

} // namespace orvik::launcher
