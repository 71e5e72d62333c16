/*
 * Scans a package directory into a sorted list of its regular files with relative path, size and
 * owner-execute flag, refusing anything the launcher could not install: links to directories,
 * broken links, special files, unreadable directories and names the launcher rejects. The list is
 * kept in case-sensitive path order so find can binary-search it, and when the target system
 * ignores letter case, paths that would collide there are refused as well.
 */
#include "publisher/inputdirectory.h"

#include "launcher/engine/fileinpackage.h"
#include "publisher/publisherror.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

namespace orvik::publisher
{

namespace
{

// Two files whose paths differ only in letter case, or a file whose path is a directory of
// another file but for case, would meet on a case-insensitive file system. Directories spelt in
// two ways are merely one directory there.
void refuseCaseCollisions(const std::vector<TInputDirectory::TFile>& Files)
{
    // Each map keeps the first spelling seen for a case-folded path, so the error can name both
    // colliding entries.
    QHash<QString, QString> FoldedFiles;
    QHash<QString, QString> FoldedDirectories;
    const auto Refuse = [](const QString& First, const QString& Second)
    {
        return TPublishError(QStringLiteral("'%1' and '%2' differ only in letter case and would meet on the "
                                            "target system")
                                 .arg(First, Second));
    };
    for (const TInputDirectory::TFile& File : Files)
    {
        // A file collides when its folded path equals an earlier file's or an earlier file's
        // directory, e.g. "Data" against "data/a.txt".
        const QString Key = File.m_LocalFile.toCaseFolded();
        if (FoldedFiles.contains(Key))
            throw Refuse(FoldedFiles.value(Key), File.m_LocalFile);
        if (FoldedDirectories.contains(Key))
            throw Refuse(FoldedDirectories.value(Key), File.m_LocalFile);
        FoldedFiles.insert(Key, File.m_LocalFile);
        // Visits every slash, so "a/b/c.txt" registers "a" and "a/b"; the loop ends when indexOf
        // returns -1.
        for (int Slash = File.m_LocalFile.indexOf(QLatin1Char('/')); Slash > 0;
             Slash = File.m_LocalFile.indexOf(QLatin1Char('/'), Slash + 1))
        {
            const QString Directory = File.m_LocalFile.left(Slash);
            const QString DirectoryKey = Directory.toCaseFolded();
            if (FoldedFiles.contains(DirectoryKey))
                throw Refuse(FoldedFiles.value(DirectoryKey), File.m_LocalFile);
            // Directories are never checked against one another, and a later spelling simply
            // overwrites the stored one.
            FoldedDirectories.insert(DirectoryKey, Directory);
        }
    }
}

} // namespace

// cleanPath of the absolute path gives a root with no "." parts or trailing slash, against which
// every entry is made relative.
TInputDirectory::TInputDirectory(const QString& Path, bool CaseInsensitiveTarget)
    : m_Path(QDir::cleanPath(QFileInfo(Path).absoluteFilePath()))
{
    const QFileInfo Root(m_Path);
    if (!Root.exists())
        throw TPublishError(QStringLiteral("package directory '%1' does not exist").arg(m_Path));
    if (!Root.isDir())
        throw TPublishError(QStringLiteral("'%1' is not a directory").arg(m_Path));
    if (!Root.isReadable() || !QDir(m_Path).isReadable())
        throw TPublishError(QStringLiteral("package directory '%1' cannot be read").arg(m_Path));

    const QDir Base(m_Path);
    // System entries are listed too, so that broken links, pipes and devices are reported rather
    // than silently left out of the package.
    QDirIterator It(m_Path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (It.hasNext())
    {
        It.next();
        const QFileInfo Info = It.fileInfo();
        const QString LocalFile = Base.relativeFilePath(Info.absoluteFilePath());
        // A link to a file is not refused: it is published as a regular file, and isFile and size
        // below describe its target.
        if (Info.isSymLink() && (!Info.exists() || Info.isDir()))
            throw TPublishError(QStringLiteral("'%1' is a %2; publish its target instead")
                                    .arg(Info.absoluteFilePath(), Info.exists()
                                                                      ? QStringLiteral("link to a directory")
                                                                      : QStringLiteral("broken link")));
        if (Info.isDir())
        {
            if (!QDir(Info.absoluteFilePath()).isReadable())
                throw TPublishError(
                    QStringLiteral("directory '%1' cannot be read").arg(Info.absoluteFilePath()));
            // Directories add no entry of their own; the iterator descends into them, so an empty
            // directory leaves no trace in the package.
            continue;
        }
        if (!Info.isFile())
            throw TPublishError(QStringLiteral("'%1' is not a regular file").arg(Info.absoluteFilePath()));
        if (!launcher::TFileInPackage::isAcceptableLocalFile(LocalFile))
            throw TPublishError(
                QStringLiteral("'%1' cannot be installed by the launcher: names must not hold "
                               "\\ : * ? \" < > | or control characters, nor end in a dot "
                               "or a space")
                    .arg(LocalFile));
        TFile File;
        File.m_LocalFile = LocalFile;
        File.m_AbsolutePath = Info.absoluteFilePath();
        File.m_Size = quint64(Info.size());
        // Only the owner's execute bit decides whether the file is marked executable.
        File.m_Executable = Info.permission(QFileDevice::ExeOwner);
        m_Files.push_back(File);
    }
    // The launcher's order: UTF-16 code units, case-sensitive.
    std::sort(m_Files.begin(), m_Files.end(),
              [](const TFile& Left, const TFile& Right) { return Left.m_LocalFile < Right.m_LocalFile; });

    // Only for a case-insensitive target; otherwise "A.txt" and "a.txt" may both be published.
    if (CaseInsensitiveTarget)
        refuseCaseCollisions(m_Files);
}

const TInputDirectory::TFile* TInputDirectory::find(const QString& LocalFile) const
{
    // lower_bound relies on the same case-sensitive order the constructor sorted by; the first
    // entry not less than LocalFile is a match only when it is equal.
    const auto It =
        std::lower_bound(m_Files.begin(), m_Files.end(), LocalFile,
                         [](const TFile& File, const QString& Key) { return File.m_LocalFile < Key; });
    // The pointer refers into m_Files and is null when no file has exactly this path.
    return It != m_Files.end() && It->m_LocalFile == LocalFile ? &*It : nullptr;
}

} // namespace orvik::publisher
