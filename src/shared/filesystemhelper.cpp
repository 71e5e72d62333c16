/*
 * Implements the launcher's file and directory operations on QFile, QDir and QFileInfo, and hands
 * atomic writes, syncs and replacements to TAtomicFile. Binary reads and writes check the file's
 * error state after each step and turn any failure into TIoError, while the text writers stop
 * quietly when the file does not open. Path confinement runs through the local helpers childPath
 * and isInside, which resolvePathInsideDirectory uses to keep a relative path below a base.
 * removePath walks a tree depth first and treats links and junctions as leaves, never following
 * them.
 */
#include "shared/filesystemhelper.h"

#include "shared/atomicfile.h"
#include "shared/ioerror.h"
#include "shared/lzmacompressedreadonlymemoryblob.h"

#include <QBuffer>
#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonParseError>
#include <QSettings>
#include <QTextStream>

#include <stdexcept>

namespace shared
{

namespace
{

const QString LzmaSuffix = QStringLiteral(".lzma");

// Any error left on the device, including one from a failed open, surfaces here with the file name
// and Qt's own error text.
void throwIfFailed(const QFile& File)
{
    if (File.error() != QFileDevice::NoError)
        throw TIoError(File.fileName(), File.errorString());
}

QByteArray readOpenedFile(QFile& File)
{
    // A failed open leaves its error set, so readFile, which ignores the result of open, still
    // throws here before anything is read.
    throwIfFailed(File);
    QByteArray Content = File.readAll();
    throwIfFailed(File);
    File.close();
    // Checked after close as well, because closing can report an error that the read did not.
    throwIfFailed(File);
    return Content;
}

void writeText(const QString& Path, const QString& Text, QIODevice::OpenMode Mode)
{
    QFile File(Path);
    // The Text flag turns each "\n" into the platform's line ending as it is written.
    if (!File.open(Mode | QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream Stream(&File);
    Stream << Text;
    Stream.flush();
    File.close();
}

// The path is inside Base when it is Base itself or lies below it. A plain prefix test would let
// "/games/client2" pass for "/games/client". Cleaning keeps ".." that climb above the root
// ("/../x"), so such a component is never inside either.
bool isInside(const QString& Base, const QString& Candidate)
{
    // The base itself counts as inside, so a relative path that cleans back to the base, such as
    // "a/..", is accepted unchanged.
    if (Candidate == Base)
        return true;
    const QString Prefix = Base.endsWith(QLatin1Char('/')) ? Base : Base + QLatin1Char('/');
    if (!Candidate.startsWith(Prefix))
        return false;
    // Example: base "/games/client" and candidate "/games/client/data/x" leave Rest "data/x",
    // which is inside; under base "/" the candidate "/../x" leaves Rest "../x", which is refused.
    const QStringRef Rest = Candidate.midRef(Prefix.size());
    // A Rest that begins with another separator, such as the candidate "//server" under base "/",
    // is refused too.
    return Rest != QLatin1String("..") && !Rest.startsWith(QLatin1String("../")) &&
           !Rest.startsWith(QLatin1Char('/'));
}

// One separator between the two: on Windows a path that begins with two names a network share,
// which a root base joined with a second separator would turn into.
QString childPath(const QString& Base, const QString& Relative)
{
    // Cleaning resolves "." and ".." after the join, so the result is exactly what isInside has to
    // judge; a base that already ends in a separator, such as "/", gets none added.
    return QDir::cleanPath(Base.endsWith(QLatin1Char('/')) ? Base + Relative : Base + QLatin1Char('/') + Relative);
}

bool isLink(const QFileInfo& Info)
{
    return Info.isSymbolicLink() || Info.isJunction();
}

} // namespace

TFileSystemHelper::~TFileSystemHelper() = default;

std::shared_ptr<TReadOnlyMemoryBlob> TFileSystemHelper::readFileAsMemoryBlob(const QString& Path) const
{
    // The exact path comes first: a "*.lzma" path names a compressed file itself, and any other
    // existing path is read as it is.
    if (fileExists(Path))
    {
        if (Path.endsWith(LzmaSuffix))
            return std::make_shared<TLZMACompressedReadOnlyMemoryBlob>(Path);
        return std::make_shared<TReadOnlyMemoryBlob>(Path);
    }
    // The compressed sibling is tried only when Path is missing, so a plain and a compressed copy
    // side by side always yield the plain one.
    if (fileExists(Path + LzmaSuffix))
        return std::make_shared<TLZMACompressedReadOnlyMemoryBlob>(Path + LzmaSuffix);
    // When neither exists, the plain blob is built anyway and reports the missing file itself.
    return std::make_shared<TReadOnlyMemoryBlob>(Path);
}

QByteArray TFileSystemHelper::readFile(const QString& Path) const
{
    QFile File(Path);
    File.open(QIODevice::ReadOnly);
    return readOpenedFile(File);
}

QByteArray TFileSystemHelper::readFileIfPossible(const QString& Path) const
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return QByteArray();
    return readOpenedFile(File);
}

void TFileSystemHelper::writeFile(const QString& Path, const QByteArray& Data) const
{
    QFile File(Path);
    // Truncate makes a shorter payload replace the old content entirely instead of overwriting
    // only its start.
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw TIoError(File.fileName(), QStringLiteral("Could not open file."));
    throwIfFailed(File);
    const qint64 Written = File.write(Data);
    throwIfFailed(File);
    // A short write with no error state still fails, because the byte count is compared with the
    // payload size.
    if (Written != Data.size())
        throw TIoError(File.fileName(), QStringLiteral("Could not write all data to disk."));
    // Closing flushes Qt's buffer, so a disk-full error may appear only here, which is why the
    // state is checked once more after it.
    File.close();
    throwIfFailed(File);
}

void TFileSystemHelper::writeTextFile(const QString& Path, const QString& Text) const
{
    writeText(Path, Text, QIODevice::Truncate);
}

void TFileSystemHelper::appendTextFile(const QString& Path, const QString& Text) const
{
    writeText(Path, Text, QIODevice::Append);
}

bool TFileSystemHelper::deleteFile(const QString& Path) const
{
    // A file that is missing fails too, with the same message; the method returns true only when
    // the remove succeeded.
    if (!QFile::remove(Path))
        throw std::runtime_error(("Failed to delete file " + Path).toStdString());
    return true;
}

void TFileSystemHelper::copyFile(const QString& SourcePath, const QString& TargetPath) const
{
    QFile::copy(SourcePath, TargetPath);
}

QDir TFileSystemHelper::createDirectory(const QString& Path) const
{
    QDir Directory(Path);
    if (Directory.exists())
        return Directory;
    // mkpath(".") creates Path and every missing parent in one call; refresh then drops the QDir's
    // cached state so that the returned object sees the new directory.
    if (!Directory.mkpath(QStringLiteral(".")))
        throw std::runtime_error(QStringLiteral("Failed to create folder: '%1'.")
                                     .arg(QDir::toNativeSeparators(Path))
                                     .toStdString());
    Directory.refresh();
    return Directory;
}

QString TFileSystemHelper::resolvePathInsideDirectory(const QString& DirectoryPath,
                                                      const QString& RelativePath) const
{
    // Base is made absolute and cleaned first so that its text compares directly with the cleaned
    // candidate; a relative DirectoryPath resolves against the current working directory.
    const QString Base = QDir::cleanPath(QDir(DirectoryPath).absolutePath());
    const QString Candidate = childPath(Base, RelativePath);
    // Example: base "/d" and "sub/../x" clean to "/d/x", which is inside and is returned as it is.
    if (isInside(Base, Candidate))
        return Candidate;

    // The path climbs out of the directory: keep only the name it ends with.
    QString Component = QFileInfo(RelativePath).fileName();
    // A path ending in a separator has no file name, so its last directory name is tried instead.
    if (Component.isEmpty())
        Component = QDir(RelativePath).dirName();
    // With no usable name, or a name that would itself stay at or climb out of the base, the
    // directory itself is the answer.
    if (Component.isEmpty() || Component == QLatin1String(".") || Component == QLatin1String(".."))
        return Base;
    const QString Confined = childPath(Base, Component);
    // The confined path is checked again rather than assumed to be inside, and the base is
    // returned when it fails.
    return isInside(Base, Confined) ? Confined : Base;
}

void TFileSystemHelper::forEachFileInDirectory(
    const QString& DirectoryPath, const std::function<void(const TLocalFileInfo&)>& Callback) const
{
    // The whole listing is taken before any callback runs, so a callback that adds or removes
    // files does not change which files it is called for.
    const QList<TLocalFileInfo> Files = listFilesInDirectory(DirectoryPath);
    // An empty callback throws what calling it would throw, before the first file is handed over
    // but after the listing has been taken.
    if (!Callback)
        throw std::bad_function_call();
    for (const TLocalFileInfo& File : Files)
        Callback(File);
}

QList<TLocalFileInfo> TFileSystemHelper::listFilesInDirectory(const QString& DirectoryPath) const
{
    QList<TLocalFileInfo> Files;
    const QFileInfoList Entries =
        QDir(DirectoryPath).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    Files.reserve(Entries.size());
    for (const QFileInfo& Entry : Entries)
        Files.append(TLocalFileInfo(Entry.absoluteFilePath(), Entry.size()));
    return Files;
}

bool TFileSystemHelper::fileExists(const QString& Path) const
{
    // An empty path is answered false without asking the file system.
    return !Path.isEmpty() && QFileInfo::exists(Path);
}

bool TFileSystemHelper::directoryExists(const QString& Path) const
{
    return !Path.isEmpty() && QFileInfo(Path).isDir();
}

QString TFileSystemHelper::joinPaths(const QStringList& Parts) const
{
    // Nothing is cleaned: ["a", "", "b"] gives "a//b", shown with backslashes on Windows.
    return QDir::toNativeSeparators(Parts.join(QLatin1Char('/')));
}

QDir TFileSystemHelper::createSubdirectory(const QString& ParentPath, const QString& Name) const
{
    QDir Directory(ParentPath);
    if (!Directory.exists())
        throw std::runtime_error("Directory doesn't exist");
    // cd succeeds for an existing subdirectory, which is then returned as it is; mkdir runs only
    // when the subdirectory is missing.
    if (!Directory.cd(Name))
    {
        // On success Directory has moved into the new subdirectory, and that is what is returned.
        if (!Directory.mkdir(Name) || !Directory.cd(Name))
            throw std::runtime_error("Failed to create subdirectory.");
    }
    return Directory;
}

std::shared_ptr<QSettings> TFileSystemHelper::openIniSettings(const QString& Path) const
{
    return std::make_shared<QSettings>(Path, QSettings::IniFormat);
}

QJsonDocument TFileSystemHelper::readJsonFileAsQJsonDocument(const QString& Path, bool* pParseFailed) const
{
    // Reset first so that every outcome except a parse error, a missing file included, leaves the
    // flag false.
    if (pParseFailed)
        *pParseFailed = false;
    const QByteArray Content = readFileIfPossible(Path);
    // An empty document here is not a parse error: a missing or empty file counts as no data.
    if (Content.isEmpty())
        return QJsonDocument();
    QJsonParseError Error;
    const QJsonDocument Document = QJsonDocument::fromJson(Content, &Error);
    if (Error.error != QJsonParseError::NoError)
    {
        // The location is fixed so that log readers find this warning at the same place in every build.
        QMessageLogger("launcher/src/shared/filesystemhelper", 271, Q_FUNC_INFO).warning()
            << "Json parse error in file" << Path << ": " << Error.errorString() << "at offset"
            << Error.offset;
        if (pParseFailed)
            *pParseFailed = true;
        return QJsonDocument();
    }
    return Document;
}

std::shared_ptr<QImage> TFileSystemHelper::readImage(const QString& Path, const char* pFormat) const
{
    const QByteArray Content = readFileIfPossible(Path);
    if (Content.isEmpty())
        return nullptr;
    // A null pFormat lets Qt pick the decoder from the data itself.
    auto pImage = std::make_shared<QImage>(QImage::fromData(Content, pFormat));
    if (pImage->isNull())
        return nullptr;
    return pImage;
}

void TFileSystemHelper::writeImage(const QImage& Image, const QString& Path, const char* pFormat) const
{
    QByteArray Encoded;
    QBuffer Buffer(&Encoded);
    Buffer.open(QIODevice::WriteOnly);
    // An image that does not encode (null image, unknown format) would otherwise leave an empty
    // file that looks like a successful write.
    if (!Image.save(&Buffer, pFormat))
        throw TIoError(Path, QStringLiteral("Could not encode the image."));
    // Encoding to memory first means the target file is opened and truncated only for an image
    // that has already encoded.
    Buffer.close();
    // writeFile supplies the open, short-write and close checks.
    writeFile(Path, Encoded);
}

void TFileSystemHelper::writeFileAtomically(const QString& Path, const QByteArray& Data) const
{
    TAtomicFile::write(Path, Data);
}

void TFileSystemHelper::syncFile(const QString& Path) const
{
    TAtomicFile::sync(Path);
}

void TFileSystemHelper::replaceFile(const QString& FromPath, const QString& ToPath) const
{
    TAtomicFile::replace(FromPath, ToPath);
}

void TFileSystemHelper::removePath(const QString& Path) const
{
    const QFileInfo Info(Path);
    // Links are tested before isDir because isDir follows the link, so a link to a directory would
    // otherwise be emptied through it.
    if (isLink(Info))
    {
        // A link to a directory is a directory entry on Windows and goes with rmdir there.
        if (!QFile::remove(Path) && !QDir().rmdir(Path))
            throw std::runtime_error(("Failed to delete file " + Path).toStdString());
        return;
    }
    if (Info.isDir())
    {
        // Hidden and System entries are listed too, since any entry left behind would make the
        // rmdir below fail.
        const QFileInfoList Entries = QDir(Path).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
        for (const QFileInfo& Entry : Entries)
            removePath(Entry.filePath());
        if (!QDir().rmdir(Path))
            throw std::runtime_error(QStringLiteral("Failed to delete folder %1").arg(Path).toStdString());
        return;
    }
    // A path with nothing at it is skipped without error; a broken link never reaches this point,
    // because the isLink test caught it first.
    if (Info.exists())
        deleteFile(Path);
}

} // namespace shared
