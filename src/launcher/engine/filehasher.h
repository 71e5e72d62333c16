#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace orvik::launcher
{

// SHA-256 of a whole file on disk, read sequentially in large blocks. Used where a file is checked
// as a whole: whole files in the scan and every file in the verification. Each worker keeps one
// hasher, so the block buffer is allocated once and not again, page fault by page fault, per file.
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
    TResult hashFile(const QString& Path, const std::function<void(quint64 Length)>& BlockDone = {});

private:
    std::unique_ptr<char[]> m_pBuffer;
};

} // namespace orvik::launcher
