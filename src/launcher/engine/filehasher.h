#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace orvik::launcher
{

// SHA-256 of a whole file on disk, read sequentially in large blocks. Used where a file is checked
// as a whole: whole files in the scan and every file in the verification. Each worker keeps one
// hasher, so its buffer is allocated once and not again, page fault by page fault, per file.
class TFileHasher
{
public:
    // Progress is reported per block of this size (and for the rest at the end of the file).
    static constexpr qint64 BlockSize = 10485760;
    // Reads are smaller than a block: a buffer that stays in the processor's cache makes the copy
    // out of the page cache and the hashing after it cheaper, about 6 % of the whole on this
    // machine; the bytes read and hashed are the same.
    static constexpr qint64 ReadSize = 1048576;
    static_assert(BlockSize % ReadSize == 0, "progress blocks are whole reads");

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

    // BlockDone, when set, is called after each hashed block with its length.
    TResult hashFile(const QString& Path, const std::function<void(quint64 Length)>& BlockDone = {});

private:
    std::unique_ptr<char[]> m_pBuffer;
};

} // namespace orvik::launcher
