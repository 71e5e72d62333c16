/*
 * Checks a package build's options, then publishes the build into a store and reports what
 * launchers would download. publish() checks the input directory, makes sure the store and the
 * input do not contain each other, opens and locks the store, and picks the previous build of the
 * same package, os and architecture from the index. TPackageBuilder gets the options and the open
 * store and returns the documents. A version that is already published is compared byte for byte
 * and replaced only under --force. The asset document, the package document and then the index are
 * written, and install and update sizes are estimated last.
 */
#include "publisher/packagepublisher.h"

#include "publisher/publisherror.h"
#include "publisher/publisherstore.h"
#include "publisher/updateestimate.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

namespace orvik::publisher
{

using launcher::TPackageConfigurationReader;

namespace
{

// Names and versions become document names "<package>-<version>-<os>-<architecture>": a package
// name without "-" keeps every document name apart, whatever the versions hold.
void checkFileNamePart(const QString& What, const QString& Value, bool DashAllowed)
{
    // Versions may contain "-", such as "1.1-rc2". Both patterns allow 1 to 100 characters, the
    // first being a letter or digit, and \A and \z anchor the whole string.
    static const QRegularExpression Version(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._+-]{0,99}\\z"));
    // Names exclude "-", so "my-game" is refused while "my_game" passes.
    static const QRegularExpression Name(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._+]{0,99}\\z"));
    if (!(DashAllowed ? Version : Name).match(Value).hasMatch())
        throw TPublishError(QStringLiteral("%1 '%2' is not usable: use letters, digits, '.', '_', '+'%3, "
                                           "starting with a letter or digit")
                                .arg(What, Value, DashAllowed ? QStringLiteral(" and '-'") : QString()));
}

void checkOneOf(const QString& What, const QString& Value, const QStringList& Allowed, bool EmptyAllowed)
{
    // An empty value passes only where EmptyAllowed is set (generation and variant). The
    // comparison is exact and case-sensitive, so "Windows" is refused.
    if ((EmptyAllowed && Value.isEmpty()) || Allowed.contains(Value))
        return;
    throw TPublishError(
        QStringLiteral("%1 '%2' is not one of %3").arg(What, Value, Allowed.join(QStringLiteral(", "))));
}

// Reads a published build's documents back into a launcher configuration reader, reading the asset
// document only when the build lists one. Both URL arguments are the store's file URL, so relative
// blob URLs resolve inside the store directory. readFile throws TPublishError for a missing or
// unreadable file.
TPackageConfigurationReader readPublished(const TPublisherStore& Store, const TPublishedBuild& Build)
{
    const QByteArray Assets =
        Build.m_AssetDocument.isEmpty() ? QByteArray() : Store.readFile(Build.m_AssetDocument);
    return TPackageConfigurationReader(Store.readFile(Build.m_PackageDocument), Assets, Store.baseUrl(),
                                       Store.baseUrl());
}

} // namespace

TPackagePublisher::TPackagePublisher(TPackageOptions Options) : m_Options(std::move(Options))
{
    // Options are checked once here, so publish() can rely on them.
    checkOptions(m_Options);
}

void TPackagePublisher::checkOptions(const TPackageOptions& Options)
{
    if (Options.m_StorePath.isEmpty())
        throw TPublishError(QStringLiteral("no store given (--store)"));
    if (Options.m_InputDirectory.isEmpty())
        throw TPublishError(QStringLiteral("no package directory given (--input)"));
    // Only the options that become parts of document names go through the name rules, and an empty
    // asset or previous version means it was not given.
    checkFileNamePart(QStringLiteral("package name"), Options.m_Name, false);
    checkFileNamePart(QStringLiteral("version"), Options.m_Version, true);
    if (!Options.m_AssetVersion.isEmpty())
        checkFileNamePart(QStringLiteral("asset version"), Options.m_AssetVersion, true);
    if (!Options.m_PreviousVersion.isEmpty())
        checkFileNamePart(QStringLiteral("previous version"), Options.m_PreviousVersion, true);
    checkOneOf(QStringLiteral("os"), Options.m_Os, {"windows", "macos", "linux"}, false);
    checkOneOf(QStringLiteral("architecture"), Options.m_Architecture, {"x86_64", "i386"}, false);
    checkOneOf(QStringLiteral("generation"), Options.m_Generation, {"first", "second"}, true);
    checkOneOf(QStringLiteral("variant"), Options.m_Variant, {"regular", "preview", "beta", "test"}, true);
    if (Options.m_Level < -1 || Options.m_Level > 9)
        throw TPublishError(QStringLiteral("level %1 is not between 0 and 9").arg(Options.m_Level));
    if (Options.m_Threads < 1)
        throw TPublishError(QStringLiteral("threads must be at least 1"));
    // Whole files are held in memory while they are packed, and a container holds under 2 GiB.
    if (Options.m_ChunkThreshold > quint64(1) << 30)
        throw TPublishError(QStringLiteral("the chunk threshold may be at most 1 GiB"));
}

TPublishReport TPackagePublisher::publish()
{
    // Checked before the store is opened, so that a mistyped option creates no store.
    const QFileInfo Input(m_Options.m_InputDirectory);
    // A missing path and a path that is a file get different messages.
    if (!Input.isDir())
        throw TPublishError(
            Input.exists()
                ? QStringLiteral("'%1' is not a directory").arg(Input.absoluteFilePath())
                : QStringLiteral("package directory '%1' does not exist").arg(Input.absoluteFilePath()));
    // The executable is a path relative to the input directory and must name a regular file there.
    if (!m_Options.m_Executable.isEmpty() &&
        !QFileInfo(Input.absoluteFilePath() + QLatin1Char('/') + m_Options.m_Executable).isFile())
        throw TPublishError(QStringLiteral("the executable '%1' is not a file of '%2'")
                                .arg(m_Options.m_Executable, Input.absoluteFilePath()));
    // A store inside the input would publish its own blobs; an input inside the store would be
    // served as it is.
    const QString InputPath = QDir::cleanPath(Input.absoluteFilePath()) + QLatin1Char('/');
    const QString StorePath =
        QDir::cleanPath(QFileInfo(m_Options.m_StorePath).absoluteFilePath()) + QLatin1Char('/');
    // Both paths end in "/" so that prefixes compare whole components: "/srv/cdn2/" does not start
    // with "/srv/cdn/", while "/srv/cdn/client/" does.
    if (StorePath.startsWith(InputPath) || InputPath.startsWith(StorePath))
        throw TPublishError(
            QStringLiteral("the store '%1' and the package directory '%2' must not contain each other")
                .arg(StorePath, InputPath));
    // Create is set, so a missing or empty directory becomes a new store. The store stays locked
    // until this object goes out of scope at the end of publish().
    TPublisherStore Store(m_Options.m_StorePath, true);
    // A copy of the index as it stood before this publish; the updated index is built from another
    // copy further down.
    const TStoreIndex Index = Store.index();
    // Without --previous, the index order decides (see previousBuild). With it, exactly that
    // version must exist for the same os and architecture, otherwise the error below is thrown.
    const TPublishedBuild* pPrevious =
        m_Options.m_PreviousVersion.isEmpty()
            ? Index.previousBuild(m_Options.m_Name, m_Options.m_Os, m_Options.m_Architecture,
                                  m_Options.m_Version)
            : Index.find(m_Options.m_Name, m_Options.m_PreviousVersion, m_Options.m_Os,
                         m_Options.m_Architecture);
    if (!m_Options.m_PreviousVersion.isEmpty() && !pPrevious)
        throw TPublishError(QStringLiteral("%1 %2 (%3 %4) is not published in '%5'")
                                .arg(m_Options.m_Name, m_Options.m_PreviousVersion, m_Options.m_Os,
                                     m_Options.m_Architecture, Store.path()));

    const std::optional<TPublishedBuild> Previous =
        pPrevious ? std::optional<TPublishedBuild>(*pPrevious) : std::nullopt;

    TPublishReport Report;
    // The builder returns the package and asset documents in memory; this function writes them to
    // the store further down.
    Report.m_Package = TPackageBuilder(m_Options, Store).build();
    TPublishedBuild& Build = Report.m_Build;
    Build.m_Package = m_Options.m_Name;
    Build.m_Version = m_Options.m_Version;
    Build.m_Os = m_Options.m_Os;
    Build.m_Architecture = m_Options.m_Architecture;
    // Document names follow the checked options: client 1.1 windows x86_64 gives
    // "client-1.1-windows-x86_64.package.json".
    Build.m_PackageDocument = TPublisherStore::documentName(Build.m_Package, Build.m_Version, Build.m_Os,
                                                            Build.m_Architecture, false);
    // An asset document name is set only when the builder produced asset content, so a build
    // without assets records none.
    if (!Report.m_Package.m_AssetDocument.isEmpty())
        Build.m_AssetDocument = TPublisherStore::documentName(Build.m_Package, Build.m_Version, Build.m_Os,
                                                              Build.m_Architecture, true);

    if (const TPublishedBuild* pExisting =
            Index.find(Build.m_Package, Build.m_Version, Build.m_Os, Build.m_Architecture))
    {
        // Assets count as the same when neither build has an asset document, or when both have one
        // with identical bytes. A build that gains or loses assets always differs.
        const bool SameAssets = pExisting->m_AssetDocument == Build.m_AssetDocument &&
                                (Build.m_AssetDocument.isEmpty() ||
                                 Store.readFile(Build.m_AssetDocument) == Report.m_Package.m_AssetDocument);
        Report.m_Unchanged =
            SameAssets && Store.readFile(pExisting->m_PackageDocument) == Report.m_Package.m_PackageDocument;
        // With --force, a differing version is overwritten, and record() below replaces its index
        // entry in place.
        if (!Report.m_Unchanged && !m_Options.m_Force)
            throw TPublishError(
                QStringLiteral("%1 %2 (%3 %4) is already published with other content; launchers "
                               "that have it would not update, so publish a new version (or "
                               "replace it with --force)")
                    .arg(Build.m_Package, Build.m_Version, Build.m_Os, Build.m_Architecture));
    }
    // An unchanged republish writes nothing, not even the index.
    if (!Report.m_Unchanged)
    {
        // The index is written last, so a build is listed only after both of its documents exist.
        if (!Build.m_AssetDocument.isEmpty())
            Store.writeFile(Build.m_AssetDocument, Report.m_Package.m_AssetDocument);
        Store.writeFile(Build.m_PackageDocument, Report.m_Package.m_PackageDocument);
        TStoreIndex NewIndex = Index;
        NewIndex.record(Build);
        Store.writeIndex(NewIndex);
    }

    // A default-constructed reader is the installed side, so these numbers are the full download
    // of the new configuration.
    const TUpdateEstimate Install(TPackageConfigurationReader(), Report.m_Package.m_Configuration);
    Report.m_InstallBytes = Install.downloadBytes();
    Report.m_InstallBlobs = Install.downloadBlobs();
    // m_PreviousVersion is set even when the estimate fails, so the report names the version
    // alongside m_PreviousProblem.
    if (Previous)
    {
        Report.m_PreviousVersion = Previous->m_Version;
        // The new version is published by now; a previous one that cannot be read only leaves
        // the estimate out.
        try
        {
            const TPackageConfigurationReader Installed = readPublished(Store, *Previous);
            if (!Installed.isValid())
                throw TPublishError(
                    QStringLiteral("its documents are not valid: %1").arg(Installed.errorText()));
            const TUpdateEstimate Update(Installed, Report.m_Package.m_Configuration);
            Report.m_UpdateBytes = Update.downloadBytes();
            Report.m_UpdateBlobs = Update.downloadBlobs();
        }
        catch (const TPublishError& Error)
        {
            // Only TPublishError is caught here; the new build stays published and the report
            // carries the reason.
            Report.m_PreviousProblem = Error.message();
        }
    }
    return Report;
}

} // namespace orvik::publisher
