/*
 * Reads one package or asset document in a single pass of a JSON pull reader. parse() checks the
 * size limit, readTopLevel() dispatches each top-level key, and readChunks() and readFiles() read
 * each array element through readBlobKey() and the typed readers readSize, readHash and readUrl.
 * Each entry keeps at most one problem per key slot, and only the first faulty entry of the chunks
 * and of the files array is reported; after it the rest of that array is only checked for syntax.
 * A TBudget shared with the configuration's other document counts entries and chunk indices, so
 * both documents together stay within MaxEntries and MaxChunkIndices. A syntax error found while
 * reading replaces every other problem, so errorText() names it even when entries were already
 * refused.
 */
#include "launcher/engine/packagedocumentparser.h"

#include <cmath>

namespace orvik::launcher
{

namespace
{

using EValueType = TJsonPullReader::EValueType;

// Lookup from byte to hexadecimal digit value: -1 for every byte that is not 0-9, a-f or A-F. It
// is built at compile time, so hexDigit costs one array read.
struct THexTable
{
    signed char m_Value[256];
    constexpr THexTable() : m_Value()
    {
        for (int i = 0; i < 256; ++i)
            m_Value[i] = -1;
        for (int i = 0; i < 10; ++i)
            m_Value['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i)
        {
            m_Value['a' + i] = static_cast<signed char>(10 + i);
            m_Value['A' + i] = static_cast<signed char>(10 + i);
        }
    }
};
constexpr THexTable HexTable;

// The cast to unsigned char puts bytes of 0x80 and above at indices 128 to 255 rather than at
// negative indices.
int hexDigit(char Char)
{
    return HexTable.m_Value[static_cast<unsigned char>(Char)];
}

// Slots are scanned in enum order, so an entry with a bad url and a bad packedsize reports the url
// problem whatever order the keys had in the object.
QString firstProblem(const QString* pProblems, int Count)
{
    for (int i = 0; i < Count; ++i)
        if (!pProblems[i].isEmpty())
            return pProblems[i];
    return QString();
}

const char* documentName(TPackageDocumentParser::EDocument Kind)
{
    return Kind == TPackageDocumentParser::EDocument::Package ? "package document" : "asset document";
}

} // namespace

TPackageDocumentParser::TPackageDocumentParser(EDocument Kind, const QByteArray& Document,
                                               const QUrl& BaseUrl, TBudget& Budget)
    : m_Kind(Kind), m_Document(Document), m_Resolver(BaseUrl), m_Budget(Budget), m_Reader(Document)
{
}

// Errors are decided in this order: a document over MaxDocumentSize is refused before any reading;
// then a reader syntax error replaces anything found while reading; then an over-budget error set
// by takeEntry; then the chunks problem; and last the files problem.
bool TPackageDocumentParser::parse()
{
    if (m_Document.size() > MaxDocumentSize)
    {
        m_Error = QStringLiteral("%1 is larger than %2 bytes")
                      .arg(QLatin1String(documentName(m_Kind)))
                      .arg(MaxDocumentSize);
        return false;
    }
    const EValueType Top = m_Reader.peekType();
    if (Top == EValueType::Object)
        readTopLevel();
    else if (Top == EValueType::Array)
        m_Reader.skipValue(); // valid JSON that is not an object reads as an empty object
    m_Reader.finish();
    if (m_Reader.hasError())
    {
        m_SyntaxError = true;
        m_Error = m_Reader.errorText();
        return false;
    }
    if (m_Error.isEmpty())
        m_Error = !m_ChunksProblem.isEmpty() ? m_ChunksProblem : m_FilesProblem;
    return m_Error.isEmpty();
}

// Keys are compared as raw UTF-8. "executable", "generation", "variant" and "parameters" are read
// only from the package document, and the asset document skips them like any unknown key.
void TPackageDocumentParser::readTopLevel()
{
    m_Reader.enterObject();
    std::string_view Key;
    while (m_Reader.nextMember(Key))
    {
        if (Key == "version")
        {
            if (m_Kind == EDocument::Asset && m_Reader.peekType() == EValueType::Number)
            {
                TJsonNumber Number;
                m_Reader.readNumber(Number);
                // A number the reader marks as an unsigned integer is printed exactly. Any other
                // number is truncated towards zero, so 12.7 gives "12". From 9.2e18, just under
                // 2^63, the qint64 conversion would be out of range, so the version is left empty.
                if (Number.m_IsUnsignedInteger)
                    m_Version = QString::number(Number.m_UnsignedValue);
                else if (std::fabs(Number.m_Value) < 9.2e18)
                    m_Version = QString::number(qint64(Number.m_Value));
                else
                    m_Version.clear();
            }
            else
            {
                m_Version = readStringOrEmpty();
            }
        }
        else if (Key == "chunks")
        {
            readChunks();
        }
        else if (Key == "files")
        {
            readFiles();
        }
        else if (m_Kind == EDocument::Package && Key == "executable")
        {
            m_Executable = readStringOrEmpty();
        }
        else if (m_Kind == EDocument::Package && Key == "generation")
        {
            m_Generation = readStringOrEmpty();
        }
        else if (m_Kind == EDocument::Package && Key == "variant")
        {
            m_Variant = readStringOrEmpty();
        }
        else if (m_Kind == EDocument::Package && Key == "parameters")
        {
            readParameters();
        }
        else
        {
            m_Reader.skipValue();
        }
    }
}

// Counts one entry against the budget that both documents share. The first refusal records the
// error once. Callers test m_OverBudget before calling again, so after that the counter stops
// growing and the rest of every array is skipped.
bool TPackageDocumentParser::takeEntry()
{
    if (++m_Budget.m_Entries <= MaxEntries)
        return true;
    if (!m_OverBudget)
    {
        m_OverBudget = true;
        m_Error = QStringLiteral("%1: more than %2 entries")
                      .arg(QLatin1String(documentName(m_Kind)))
                      .arg(MaxEntries);
    }
    return false;
}

// A value that is not an array leaves no chunks and no problem.
void TPackageDocumentParser::readChunks()
{
    m_Chunks.clear();
    m_ChunkUrlKeys.clear();
    m_ChunksProblem.clear();
    if (m_Reader.peekType() != EValueType::Array)
    {
        m_Reader.skipValue();
        return;
    }
    m_Reader.enterArray();
    while (m_Reader.nextElement())
    {
        // Once something is wrong the document is rejected; the rest is only checked for syntax.
        if (!m_ChunksProblem.isEmpty() || m_OverBudget || !takeEntry())
        {
            m_Reader.skipValue();
            continue;
        }
        TPackedBlobInfo Chunk;
        quint64 UrlKey = 0;
        QString Problem;
        readChunk(Chunk, UrlKey, Problem);
        // The faulty chunk is still appended, so m_Chunks and m_ChunkUrlKeys keep the same length.
        // The index in the message is the element's own position, e.g. "package document,
        // chunks[3]: ..." for the fourth element.
        if (!Problem.isEmpty())
            m_ChunksProblem = QStringLiteral("%1, chunks[%2]: %3")
                                  .arg(QLatin1String(documentName(m_Kind)))
                                  .arg(m_Chunks.size())
                                  .arg(Problem);
        m_Chunks.push_back(std::move(Chunk));
        m_ChunkUrlKeys.push_back(UrlKey);
    }
}

// Works like readChunks. The message also quotes the file's local file, cut to 300 characters so
// that a huge path cannot bloat it.
void TPackageDocumentParser::readFiles()
{
    m_Files.clear();
    m_FileUrlKeys.clear();
    m_FilesProblem.clear();
    if (m_Reader.peekType() != EValueType::Array)
    {
        m_Reader.skipValue();
        return;
    }
    m_Reader.enterArray();
    while (m_Reader.nextElement())
    {
        if (!m_FilesProblem.isEmpty() || m_OverBudget || !takeEntry())
        {
            m_Reader.skipValue();
            continue;
        }
        TFileInPackage File;
        quint64 UrlKey = 0;
        QString Problem;
        readFile(File, UrlKey, Problem);
        // The whole object has already been read, so File.m_LocalFile is set if the entry had a
        // string "localfile" anywhere in it.
        if (!Problem.isEmpty())
            m_FilesProblem = QStringLiteral("%1, files[%2] '%3': %4")
                                 .arg(QLatin1String(documentName(m_Kind)))
                                 .arg(m_Files.size())
                                 .arg(File.m_LocalFile.left(300), Problem);
        m_Files.push_back(std::move(File));
        m_FileUrlKeys.push_back(UrlKey);
    }
}

// Handles the keys that chunks and files share. For any other key it returns false without reading
// the value, so the caller can read it as a file key or skip it. A non-boolean "unpack" reads as
// true.
bool TPackageDocumentParser::readBlobKey(std::string_view Key, TPackedBlobInfo& Blob, quint64& UrlKey,
                                         TKeyProblems& Problems)
{
    if (Key == "url")
        readUrl(Blob.m_Url, UrlKey, Problems[UrlSlot], "url");
    else if (Key == "packedsize")
        readSize(Blob.m_PackedSize, Problems[PackedSizeSlot], "packedsize");
    else if (Key == "packedhash")
        readHash(Blob.m_PackedHash, Problems[PackedHashSlot], "packedhash");
    else if (Key == "unpackedsize")
        readSize(Blob.m_UnpackedSize, Problems[UnpackedSizeSlot], "unpackedsize");
    else if (Key == "unpackedhash")
        readHash(Blob.m_UnpackedHash, Problems[UnpackedHashSlot], "unpackedhash");
    else if (Key == "unpack")
        Blob.m_Unpack = readBooleanOr(true);
    else
        return false;
    return true;
}

void TPackageDocumentParser::readChunk(TPackedBlobInfo& Chunk, quint64& UrlKey, QString& Problem)
{
    // An element that is not an object is a chunk read from an empty object: it has no URL and
    // no hash, which the configuration refuses.
    if (m_Reader.peekType() != EValueType::Object)
    {
        m_Reader.skipValue();
        return;
    }
    TKeyProblems Problems;
    m_Reader.enterObject();
    std::string_view Key;
    while (m_Reader.nextMember(Key))
    {
        if (!readBlobKey(Key, Chunk, UrlKey, Problems))
            m_Reader.skipValue();
    }
    Problem = firstProblem(Problems, SlotCount);
}

// Blob keys are tried first, then file keys. "chunks" here holds the file's indices into the chunk
// list, not chunk objects.
void TPackageDocumentParser::readFile(TFileInPackage& File, quint64& UrlKey, QString& Problem)
{
    if (m_Reader.peekType() != EValueType::Object)
    {
        m_Reader.skipValue();
        return;
    }
    TKeyProblems Problems;
    m_Reader.enterObject();
    std::string_view Key;
    while (m_Reader.nextMember(Key))
    {
        if (readBlobKey(Key, File.m_Blob, UrlKey, Problems))
            continue;
        if (Key == "localfile")
            File.m_LocalFile = readStringOrEmpty();
        else if (Key == "executable")
            File.m_Executable = readBooleanOr(false);
        else if (Key == "chunks")
            readChunkIndices(File.m_ChunkIndices, Problems[ChunksSlot]);
        else if (Key == "patches")
            readPatches(File.m_Patches);
        else
            m_Reader.skipValue();
    }
    // The blob of a file is the file itself: the same object's size and hash describe both.
    File.m_UnpackedSize = File.m_Blob.m_UnpackedSize;
    File.m_UnpackedHash = File.m_Blob.m_UnpackedHash;
    Problem = firstProblem(Problems, SlotCount);
}

void TPackageDocumentParser::readChunkIndices(std::vector<qint32>& Indices, QString& Problem)
{
    // A repeated "chunks" key in one file gives back the budget its earlier indices used before
    // they are cleared, so only the indices that remain count towards MaxChunkIndices.
    m_Budget.m_ChunkIndices -= qint64(Indices.size());
    Indices.clear();
    Problem.clear();
    if (m_Reader.peekType() != EValueType::Array)
    {
        m_Reader.skipValue();
        return;
    }
    m_Reader.enterArray();
    while (m_Reader.nextElement())
    {
        // Once one index is bad, the rest are only skipped, so the message names the first bad
        // index.
        if (!Problem.isEmpty())
        {
            m_Reader.skipValue();
            continue;
        }
        // The count runs across both documents: 600000 indices in the package document and 500000
        // in the asset document together pass 2^20 (1048576) and are refused.
        if (++m_Budget.m_ChunkIndices > MaxChunkIndices)
        {
            Problem = QStringLiteral("more than %1 chunk indices in the configuration").arg(MaxChunkIndices);
            m_Reader.skipValue();
            continue;
        }
        TJsonNumber Number;
        if (m_Reader.peekType() != EValueType::Number)
        {
            Problem = QStringLiteral("chunk index %1 is not a number").arg(Indices.size());
            m_Reader.skipValue();
            continue;
        }
        m_Reader.readNumber(Number);
        // 3 and 3.0 pass; 3.5, -1 and 2147483648 (one past the qint32 range) do not. The message
        // quotes at most 40 characters of the number's text.
        if (!(Number.m_Value >= 0 && Number.m_Value <= 2147483647.0 &&
              std::floor(Number.m_Value) == Number.m_Value))
        {
            Problem = QStringLiteral("chunk index %1 (%2) is not a valid position")
                          .arg(Indices.size())
                          .arg(QString::fromUtf8(Number.m_Text.data(),
                                                 int(qMin<std::size_t>(Number.m_Text.size(), 40))));
            // readNumber has already consumed the value, so no skipValue is needed before moving
            // on.
            continue;
        }
        Indices.push_back(qint32(Number.m_Value));
    }
}

// Patches count against the same entry budget as files, chunks and parameters, but a malformed
// patch never makes the document invalid.
void TPackageDocumentParser::readPatches(std::vector<TFilePatch>& Patches)
{
    Patches.clear();
    if (m_Reader.peekType() != EValueType::Array)
    {
        m_Reader.skipValue();
        return;
    }
    m_Reader.enterArray();
    while (m_Reader.nextElement())
    {
        if (m_OverBudget || !takeEntry())
        {
            m_Reader.skipValue();
            continue;
        }
        TFilePatch Patch;
        readPatch(Patch);
        Patches.push_back(std::move(Patch));
    }
}

void TPackageDocumentParser::readPatch(TFilePatch& Patch)
{
    if (m_Reader.peekType() != EValueType::Object)
    {
        m_Reader.skipValue();
        return;
    }
    m_Reader.enterObject();
    std::string_view Key;
    while (m_Reader.nextMember(Key))
    {
        if (Key == "url")
        {
            // Patches are never downloaded, so an unusable URL is kept as it is.
            Patch.m_Url = m_Resolver.resolve(readStringOrEmpty());
        }
        else if (Key == "fromversion" || Key == "toversion")
        {
            // Versions outside the qint32 range read as 0, the same as non-integers and
            // non-numbers.
            const qint64 Value = readIntegerOrZero();
            const qint32 Version = (Value >= INT32_MIN && Value <= INT32_MAX) ? qint32(Value) : 0;
            (Key == "fromversion" ? Patch.m_FromVersion : Patch.m_ToVersion) = Version;
        }
        else if (Key == "size")
        {
            Patch.m_Size = readIntegerOrZero();
        }
        else
        {
            m_Reader.skipValue();
        }
    }
}

// An element that is not a string still adds an empty parameter, which keeps the positions of the
// others.
void TPackageDocumentParser::readParameters()
{
    m_Parameters.clear();
    if (m_Reader.peekType() != EValueType::Array)
    {
        m_Reader.skipValue();
        return;
    }
    m_Reader.enterArray();
    while (m_Reader.nextElement())
    {
        if (m_OverBudget || !takeEntry())
        {
            m_Reader.skipValue();
            continue;
        }
        m_Parameters.append(readStringOrEmpty());
    }
}

// Either reads a string or skips the value, so the reader always moves past exactly one value.
QString TPackageDocumentParser::readStringOrEmpty()
{
    QString Value;
    if (m_Reader.peekType() == EValueType::String)
        m_Reader.readString(Value);
    else
        m_Reader.skipValue();
    return Value;
}

bool TPackageDocumentParser::readBooleanOr(bool Default)
{
    bool Value = Default;
    if (m_Reader.peekType() == EValueType::Boolean)
        m_Reader.readBoolean(Value);
    else
        m_Reader.skipValue();
    return Value;
}

// Fractions and magnitudes from 9.2e18 up give 0; that bound keeps the cast to qint64 in range.
// For example, 2.5 and 1e19 both read as 0.
qint64 TPackageDocumentParser::readIntegerOrZero()
{
    if (m_Reader.peekType() != EValueType::Number)
    {
        m_Reader.skipValue();
        return 0;
    }
    TJsonNumber Number;
    m_Reader.readNumber(Number);
    if (std::floor(Number.m_Value) != Number.m_Value || std::fabs(Number.m_Value) >= 9.2e18)
        return 0;
    return qint64(Number.m_Value);
}

// A size is a JSON number or a string of decimal digits. Absent or null reads as 0; anything
// present that is not a whole number of bytes between 0 and MaxSize makes the entry unusable,
// because a wrong size would put every later chunk of a file at a wrong offset.
void TPackageDocumentParser::readSize(quint64& Size, QString& Problem, const char* pKey)
{
    Size = 0;
    Problem.clear();
    const EValueType Type = m_Reader.peekType();
    if (Type == EValueType::Number)
    {
        TJsonNumber Number;
        m_Reader.readNumber(Number);
        // A number the reader holds as an unsigned integer is compared exactly as a quint64. Any
        // other number is accepted only if its double is whole and lies between 0 and MaxSize, so
        // 1.5 and -1 are refused.
        if (Number.m_IsUnsignedInteger && Number.m_UnsignedValue <= MaxSize)
            Size = Number.m_UnsignedValue;
        else if (!Number.m_IsUnsignedInteger && Number.m_Value >= 0 && Number.m_Value <= double(MaxSize) &&
                 std::floor(Number.m_Value) == Number.m_Value)
            Size = quint64(Number.m_Value);
        else
            Problem = QStringLiteral("%1 %2 is not a size in bytes")
                          .arg(QLatin1String(pKey),
                               QString::fromUtf8(Number.m_Text.data(),
                                                 int(qMin<std::size_t>(Number.m_Text.size(), 40))));
        return;
    }
    if (Type == EValueType::String)
    {
        std::string_view Text;
        m_Reader.readUtf8(Text);
        quint64 Value = 0;
        // At most 16 digits keeps Value * 10 + digit below 10^16, far from quint64 overflow, while
        // still covering MaxSize, which has 16 digits. "12kb" fails on 'k'; "" and a 17-digit
        // "00000000000000001" fail on length.
        bool Ok = !Text.empty() && Text.size() <= 16;
        for (const char Char : Text)
        {
            if (Char < '0' || Char > '9')
            {
                Ok = false;
                break;
            }
            Value = Value * 10 + quint64(Char - '0');
        }
        if (Ok && Value <= MaxSize)
            Size = Value;
        else
            Problem = QStringLiteral("%1 \"%2\" is not a size in bytes")
                          .arg(QLatin1String(pKey),
                               QString::fromUtf8(Text.data(), int(qMin<std::size_t>(Text.size(), 40))));
        return;
    }
    // null is read as an absent size: 0 and no problem.
    if (Type == EValueType::Null)
    {
        m_Reader.readNull();
        return;
    }
    m_Reader.skipValue();
    // If skipping the value hit a syntax error, no size problem is recorded; parse then reports
    // the reader's error instead.
    if (!m_Reader.hasError())
        Problem = QStringLiteral("%1 is neither a number nor a string").arg(QLatin1String(pKey));
}

// Hashes are hexadecimal text in which other characters are skipped. Anything but a string reads
// as no hash; a string must give exactly one SHA-256 digest or nothing at all.
void TPackageDocumentParser::readHash(QByteArray& Hash, QString& Problem, const char* pKey)
{
    Hash.clear();
    Problem.clear();
    if (m_Reader.peekType() != EValueType::String)
    {
        m_Reader.skipValue();
        return;
    }
    std::string_view Text;
    m_Reader.readUtf8(Text);
    char Digest[32];
    int Digits = 0;
    // Nearly every hash is exactly 64 digits; other text takes the slower loop that skips
    // whatever is not a digit.
    if (Text.size() == 64)
    {
        // Bad collects the OR of all 64 digit values. A single -1 sets its sign bit, so Bad >= 0
        // means every character was a hex digit. Otherwise the digest built here is discarded.
        int Bad = 0;
        for (int i = 0; i < 32; ++i)
        {
            const int High = hexDigit(Text[std::size_t(2 * i)]);
            const int Low = hexDigit(Text[std::size_t(2 * i + 1)]);
            Bad |= High | Low;
            Digest[i] = char(((High & 0x0F) << 4) | (Low & 0x0F));
        }
        if (Bad >= 0)
        {
            Hash = QByteArray(Digest, 32);
            return;
        }
    }
    // Only the first 64 digits are stored, but all are counted, so 66 digits is reported as 66.
    // Separators such as spaces or colons are skipped, while a 64-character string with one dash
    // ends here with 63 digits.
    for (const char Char : Text)
    {
        const int Value = hexDigit(Char);
        if (Value < 0)
            continue;
        if (Digits < 64)
        {
            if (Digits % 2 == 0)
                Digest[Digits / 2] = char(Value << 4);
            else
                Digest[Digits / 2] = char(Digest[Digits / 2] | Value);
        }
        ++Digits;
    }
    // A string with no hexadecimal digit at all means no hash; the configuration then refuses an
    // entry that needs an unpacked hash.
    if (Digits == 64)
        Hash = QByteArray(Digest, 32);
    else if (Digits != 0)
        Problem =
            QStringLiteral("%1 has %2 hexadecimal digits instead of 64").arg(QLatin1String(pKey)).arg(Digits);
}

// The text is resolved against the document's base URL, which also sets UrlKey. An empty or
// non-string value gives no problem, and only non-empty text that resolves to an invalid URL is
// refused.
void TPackageDocumentParser::readUrl(QUrl& Url, quint64& UrlKey, QString& Problem, const char* pKey)
{
    Problem.clear();
    const QString Text = readStringOrEmpty();
    Url = m_Resolver.resolve(Text, &UrlKey);
    if (!Text.isEmpty() && !Url.isValid())
        Problem = QStringLiteral("%1 \"%2\" is not a valid URL").arg(QLatin1String(pKey), Text.left(200));
}

} // namespace orvik::launcher
