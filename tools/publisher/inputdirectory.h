#pragma once

#include <QString>

#include <vector>

namespace orvik::publisher
{

// The game files to publish: every regular file below a directory, with the path the launcher
// will install it under, sorted as the launcher sorts its file lists.
class TInputDirectory
{
public:
    struct TFile
    {
        QString m_LocalFile;    // relative, "/"-separated
        QString m_AbsolutePath; // where to read it
        quint64 m_Size = 0;
        bool m_Executable = false; // the owner may execute it
    };

    // Lists the directory. Throws TPublishError when it does not exist or cannot be read, when it
    // holds something that cannot be published (a broken link, a link to a directory, a device or
    // pipe), or a name the launcher would refuse to install. With CaseInsensitiveTarget (Windows,
    // macOS), two paths that differ only in letter case are refused as well: they would be one
    // file on the player's disk.
    TInputDirectory(const QString& Path, bool CaseInsensitiveTarget);

    const QString& path() const { return m_Path; }
    const std::vector<TFile>& files() const { return m_Files; }
    const TFile* find(const QString& LocalFile) const;

private:
    QString m_Path;
    std::vector<TFile> m_Files;
};

} // namespace orvik::publisher
