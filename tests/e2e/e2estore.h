#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Game-like test data and the stores the publisher tool makes of it.
namespace e2e
{

using TFiles = QMap<QString, QByteArray>;

// Deterministic data: text that compresses well and random bytes that do not, in blocks.
QByteArray mixedData(qint64 Size, quint64 Seed);

// Version 1: an executable, two chunked files, a file of random bytes published as it is and a
// folder of small text files. Version 2
// changes a small range in the middle of the large file, one small file, removes one and adds
// one; everything else is the same.
TFiles clientVersion1();
TFiles clientVersion2();

bool writeTree(const QString& Directory, const TFiles& Files);

// Runs "vestra-publish package" for one version into Store (created when missing). Codec is
// "lzma" or "stored". The error text says why it failed.
bool publish(const QString& Store, const QString& Input, const QString& Version, const QString& Codec,
             QString* pError);
// "client-<version>-linux-<arch>.package.json", the document the publisher wrote.
QString packageDocumentName(const QString& Version);
QString publisherExecutable();
QString architecture();

} // namespace e2e
