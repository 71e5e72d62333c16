#pragma once

#include "launcher/engine/fileinpackage.h"
#include "launcher/engine/packedblobinfo.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace orvik::publisher
{

// Writes package and asset documents in the launcher's format. Chunks are written with their
// blob keys; files with their size, hash and either chunk indices or their own blob's keys, so
// that each entry says exactly how the launcher gets it. The documents are compact JSON: every
// launcher downloads them at each start, and a large game lists a hundred thousand files.
class TPackageDocumentWriter
{
public:
    struct TPackageKeys
    {
        QString m_Version;
        QString m_Executable;
        QString m_Generation;
        QString m_Variant;
        QStringList m_Parameters;
    };

    static QByteArray packageDocument(const TPackageKeys& Keys,
                                      const std::vector<launcher::TPackedBlobInfo>& Chunks,
                                      const launcher::TFileInPackageVector& Files);
    static QByteArray assetDocument(const QString& Version,
                                    const std::vector<launcher::TPackedBlobInfo>& Chunks,
                                    const launcher::TFileInPackageVector& Files);
};

} // namespace orvik::publisher
