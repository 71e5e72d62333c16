#pragma once

#include "shared/localfileinfo.h"
#include "shared/readonlymemoryblob.h"

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QImage;
class QSettings;

namespace shared
{

// Every file and directory access of the launcher. Each operation is virtual so that a caller can
// be handed a substitute. The helper holds no state: one instance is shared by all threads, which
// only have to keep from writing the same file at once.
//
// Reading and writing failures throw std::runtime_error (TIoError for the "I/O error on file"
// texts); writeTextFile, appendTextFile and copyFile report nothing.
class TFileSystemHelper
{
public:
    TFileSystemHelper() = default;
    virtual ~TFileSystemHelper();
    TFileSystemHelper(const TFileSystemHelper&) = delete;
    TFileSystemHelper& operator=(const TFileSystemHelper&) = delete;

    // A decompressing blob for "*.lzma" or when only Path + ".lzma" exists; a plain blob otherwise
    // (which throws "File does not exist" when nothing is there).
    virtual std::shared_ptr<TReadOnlyMemoryBlob> readFileAsMemoryBlob(const QString& Path) const;
    virtual QByteArray readFile(const QString& Path) const;
    // A file that cannot be opened reads as empty; errors after opening still throw.
    virtual QByteArray readFileIfPossible(const QString& Path) const;
    virtual void writeFile(const QString& Path, const QByteArray& Data) const;
    virtual void writeTextFile(const QString& Path, const QString& Text) const;
    virtual void appendTextFile(const QString& Path, const QString& Text) const;
    virtual bool deleteFile(const QString& Path) const;
    // An existing target is left untouched.
    virtual void copyFile(const QString& SourcePath, const QString& TargetPath) const;
    virtual QDir createDirectory(const QString& Path) const;
    // The cleaned absolute path of RelativePath below DirectoryPath, never outside it: a path that
    // climbs out keeps only its last component ("../../x.dll" -> "<dir>/x.dll"); one whose last
    // component is "." or ".." gives the directory itself.
    virtual QString resolvePathInsideDirectory(const QString& DirectoryPath,
                                               const QString& RelativePath) const;
    virtual void forEachFileInDirectory(const QString& DirectoryPath,
                                        const std::function<void(const TLocalFileInfo&)>& Callback) const;
    // Plain, non-hidden files directly in the directory, in the platform's order.
    virtual QList<TLocalFileInfo> listFilesInDirectory(const QString& DirectoryPath) const;
    virtual bool fileExists(const QString& Path) const;
    virtual bool directoryExists(const QString& Path) const;
    // Parts joined with "/" (empty parts included), in native separators.
    virtual QString joinPaths(const QStringList& Parts) const;
    virtual QDir createSubdirectory(const QString& ParentPath, const QString& Name) const;
    virtual std::shared_ptr<QSettings> openIniSettings(const QString& Path) const;
    // Missing or empty file: an empty document, no failure. Unparsable content: an empty
    // document, a warning in the log and *pParseFailed set.
    virtual QJsonDocument readJsonFileAsQJsonDocument(const QString& Path,
                                                      bool* pParseFailed = nullptr) const;
    // Null when the file is missing, empty or does not decode. pFormat may be null.
    virtual std::shared_ptr<QImage> readImage(const QString& Path, const char* pFormat = nullptr) const;
    virtual void writeImage(const QImage& Image, const QString& Path, const char* pFormat = nullptr) const;

    // Replaces the file as a whole (TAtomicFile): after a crash it holds the old or the new
    // content, never a part. Errors as writeFile.
    virtual void writeFileAtomically(const QString& Path, const QByteArray& Data) const;
    // Pushes a written file's data to stable storage; whatever claims the file is complete (a
    // marker) is written only after this. TIoError when the system refuses.
    virtual void syncFile(const QString& Path) const;
    // Renames From over To (same directory) so that the new name survives a power loss.
    // TIoError when the system refuses.
    virtual void replaceFile(const QString& FromPath, const QString& ToPath) const;
    // Removes whatever is at the path, a directory with everything in it. A symbolic link or a
    // junction is removed as a link, inside the tree as well: its target, possibly outside the
    // installation, is never entered. Nothing there is no failure; a failure throws
    // std::runtime_error naming the path.
    virtual void removePath(const QString& Path) const;
};

} // namespace shared
