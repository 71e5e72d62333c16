/*
 * Keeps the list of published builds in the order they were first recorded and converts it to and
 * from the store's JSON index. fromJson checks the format marker and version before reading any
 * build. toJson writes the same fields back and leaves out an empty asset document. Lookups scan
 * the list in order, and latestVersion and previousBuild depend on that recorded order.
 */
#include "publisher/storeindex.h"

#include "publisher/publisherror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace orvik::publisher
{

namespace
{

// Package, os and architecture must match exactly; callers compare the version separately.
bool samePlatform(const TPublishedBuild& Build, const QString& Package, const QString& Os,
                  const QString& Architecture)
{
    return Build.m_Package == Package && Build.m_Os == Os && Build.m_Architecture == Architecture;
}

} // namespace

TStoreIndex TStoreIndex::fromJson(const QByteArray& Json, const QString& Path)
{
    // Every failure names the index path, so the user sees which file is broken.
    const auto Fail = [&](const QString& Why)
    { return TPublishError(QStringLiteral("'%1' is not a publisher store index: %2").arg(Path, Why)); };
    QJsonParseError Error{};
    const QJsonDocument Document = QJsonDocument::fromJson(Json, &Error);
    if (Error.error != QJsonParseError::NoError)
        throw Fail(Error.errorString());
    const QJsonObject Root = Document.object();
    // A document that is not an object yields an empty Root and fails the same way as one with the
    // wrong format.
    if (!Document.isObject() || Root.value(QLatin1String("format")).toString() != QLatin1String(Format))
        throw Fail(QStringLiteral("no \"format\": \"%1\"").arg(QLatin1String(Format)));
    // A missing "formatversion" reads as 0.
    if (Root.value(QLatin1String("formatversion")).toInt() != FormatVersion)
        throw Fail(QStringLiteral("format version %1 is not %2")
                       .arg(Root.value(QLatin1String("formatversion")).toInt())
                       .arg(FormatVersion));
    TStoreIndex Index;
    // A missing "builds" key gives an empty array and so an empty index.
    for (const QJsonValue& Value : Root.value(QLatin1String("builds")).toArray())
    {
        const QJsonObject Object = Value.toObject();
        TPublishedBuild Build;
        Build.m_Package = Object.value(QLatin1String("package")).toString();
        Build.m_Version = Object.value(QLatin1String("version")).toString();
        Build.m_Os = Object.value(QLatin1String("os")).toString();
        Build.m_Architecture = Object.value(QLatin1String("architecture")).toString();
        Build.m_PackageDocument = Object.value(QLatin1String("packagedocument")).toString();
        Build.m_AssetDocument = Object.value(QLatin1String("assetdocument")).toString();
        // os, architecture and assetdocument may be absent and read as empty strings; only the
        // three fields named in the message are required.
        if (Build.m_Package.isEmpty() || Build.m_Version.isEmpty() || Build.m_PackageDocument.isEmpty())
            throw Fail(QStringLiteral("a build without package, version or package document"));
        Index.m_Builds.push_back(Build);
    }
    return Index;
}

QByteArray TStoreIndex::toJson() const
{
    QJsonArray Builds;
    for (const TPublishedBuild& Build : m_Builds)
    {
        QJsonObject Object{{QLatin1String("package"), Build.m_Package},
                           {QLatin1String("version"), Build.m_Version},
                           {QLatin1String("os"), Build.m_Os},
                           {QLatin1String("architecture"), Build.m_Architecture},
                           {QLatin1String("packagedocument"), Build.m_PackageDocument}};
        // Leaving the key out matches fromJson, which reads a missing asset document as empty.
        if (!Build.m_AssetDocument.isEmpty())
            Object.insert(QLatin1String("assetdocument"), Build.m_AssetDocument);
        Builds.append(Object);
    }
    const QJsonObject Root{{QLatin1String("format"), QLatin1String(Format)},
                           {QLatin1String("formatversion"), FormatVersion},
                           {QLatin1String("builds"), Builds}};
    return QJsonDocument(Root).toJson(QJsonDocument::Indented);
}

void TStoreIndex::record(const TPublishedBuild& Build)
{
    // Replacing in place keeps a republished version at its original position, which previousBuild
    // relies on.
    for (TPublishedBuild& Existing : m_Builds)
        if (samePlatform(Existing, Build.m_Package, Build.m_Os, Build.m_Architecture) &&
            Existing.m_Version == Build.m_Version)
        {
            Existing = Build;
            return;
        }
    m_Builds.push_back(Build);
}

const TPublishedBuild* TStoreIndex::find(const QString& Package, const QString& Version, const QString& Os,
                                         const QString& Architecture) const
{
    for (const TPublishedBuild& Build : m_Builds)
        if (samePlatform(Build, Package, Os, Architecture) && Build.m_Version == Version)
            return &Build;
    return nullptr;
}

QString TStoreIndex::latestVersion(const QString& Package) const
{
    // The search runs from the end, so the result is the last recorded version of the package on
    // any platform, not the highest version number.
    for (auto It = m_Builds.rbegin(); It != m_Builds.rend(); ++It)
        if (It->m_Package == Package)
            return It->m_Version;
    return QString();
}

std::vector<TPublishedBuild> TStoreIndex::buildsOf(const QString& Package, const QString& Version) const
{
    std::vector<TPublishedBuild> Result;
    for (const TPublishedBuild& Build : m_Builds)
        if (Build.m_Package == Package && Build.m_Version == Version)
            Result.push_back(Build);
    return Result;
}

const TPublishedBuild* TStoreIndex::previousBuild(const QString& Package, const QString& Os,
                                                  const QString& Architecture, const QString& Version) const
{
    // A version published before keeps its place in the order: what came before it then.
    const TPublishedBuild* pPrevious = nullptr;
    // With 1.0, 1.1 and 1.2 recorded in that order for one platform: version 1.1 yields 1.0; a new
    // 1.3 yields 1.2, because the loop never breaks; and 1.0 yields null.
    for (const TPublishedBuild& Build : m_Builds)
        if (samePlatform(Build, Package, Os, Architecture))
        {
            if (Build.m_Version == Version)
                break;
            pPrevious = &Build;
        }
    return pPrevious;
}

} // namespace orvik::publisher
