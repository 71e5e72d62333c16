#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace orvik::launcher
{

// SHA-256 of a whole file on disk, read sequentially in large blocks. Used where a file is checked
// as a whole: whole files in the scan and every file in the verification.
class TFileHasher
{
public:
    static constexpr qint64 BlockSize = 10485760;

    enum class EOutcome
    {
        Hashed,
        // The file is missing, is a directory or may not be read.
        NotOpened,
        // Reading stopped before the end; m_ErrorText says why.
        ReadFailed
    };

    struct TResult
    {
        EOutcome m_Outcome = EOutcome::NotOpened;
        QByteArray m_Hash;   // raw 32 bytes when hashed
        quint64 m_Size = 0;  // bytes hashed
        QString m_ErrorText; // "I/O error on file '%1': %2" when not hashed
    };

    // BlockDone, when set, is called with the length of each block after it was hashed.
    static TResult hashFile(const QString& Path, const std::function<void(quint64 Length)>& BlockDone = {});
};

} // namespace orvik::launcher
