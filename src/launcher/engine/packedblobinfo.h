#pragma once

#include <QByteArray>
#include <QUrl>

namespace orvik::launcher
{

// One downloadable packed blob: a chunk of the configuration's chunk list, or a whole file
// published as one blob. Hashes are raw SHA-256 digests (32 bytes), sizes byte counts. A blob
// that came out of a valid package configuration has a valid URL and a 32-byte unpacked hash
// whenever it can be downloaded (see TPackageConfigurationReader).
struct TPackedBlobInfo
{
    QUrl m_Url;
    quint64 m_PackedSize = 0;
    QByteArray m_PackedHash;
    quint64 m_UnpackedSize = 0;
    QByteArray m_UnpackedHash;
    // True when the downloaded bytes are a packed container to decode; false when they are the
    // content itself.
    bool m_Unpack = true;
};

bool operator==(const TPackedBlobInfo& Left, const TPackedBlobInfo& Right);
inline bool operator!=(const TPackedBlobInfo& Left, const TPackedBlobInfo& Right)
{
    return !(Left == Right);
}

} // namespace orvik::launcher
