#pragma once

#include "launcher/engine/packageconfigurationreader.h"
#include "publisher/packageoptions.h"
#include "publisher/storeindex.h"

#include <QByteArray>
#include <QString>

// Test content and checks shared by the publisher's tests.
namespace publishertest
{

constexpr int KiB = 1024;
constexpr int MiB = 1024 * 1024;

// Deterministic content in 64 KiB blocks, each either word text (compressible) or noise; Text
// is the share of text blocks from 0 to 1.
QByteArray makeContent(quint64 Seed, int Size, double Text);

// Writes Data to Directory/LocalFile, creating the directories.
void writeFile(const QString& Directory, const QString& LocalFile, const QByteArray& Data);

// Options that pack fast: deflate at level 1 for a Linux build.
orvik::publisher::TPackageOptions fastOptions(const QString& Store, const QString& Input, const QString& Name,
                                              const QString& Version);

// The documents of a published build, read as the launcher reads them.
orvik::launcher::TPackageConfigurationReader readBuild(const QString& Store,
                                                       const orvik::publisher::TPublishedBuild& Build);

// Empty when the blob's file matches its packed size and hash and unpacks to its unpacked size and
// hash; otherwise what is wrong.
QString checkBlob(const orvik::launcher::TPackedBlobInfo& Blob);

QByteArray sha256(const QByteArray& Data);

// Runs vestra-publish with Arguments; returns the exit code and fills the outputs.
int runTool(const QStringList& Arguments, QString* pOut = nullptr, QString* pErr = nullptr);

} // namespace publishertest
