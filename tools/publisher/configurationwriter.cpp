/*
 * Builds the main configuration document from an optional JSON template and the command's options.
 * document() reads the template, turns each package object holding a "store" reference into build
 * entries taken from the store index, appends the command-line clients, sets endpoints and
 * switches, then serializes the result and reads it back with the launcher's own reader.
 * expandPackage records the launcher version and one summary line per expanded package, so those
 * accessors are filled only by document(), which clears them first so that a second call starts
 * afresh.
 */
#include "publisher/configurationwriter.h"

#include "launcher/engine/launcherconfigurationexception.h"
#include "launcher/engine/launcherconfigurationreader.h"
#include "launcher/engine/packageconfigurationreader.h"
#include "publisher/publisherror.h"
#include "publisher/publisherstore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace orvik::publisher
{

namespace
{

const QLatin1String StoreKey("store");

void setEndpoint(QJsonObject& Root, const char* pKey, const QString& Value)
{
    if (!Value.isEmpty())
        Root.insert(QLatin1String(pKey), Value);
    if (!Root.contains(QLatin1String(pKey)))
        return;
    const QJsonValue Endpoint = Root.value(QLatin1String(pKey));
    const QUrl Url(Endpoint.toString(), QUrl::StrictMode);
    if (!Endpoint.isString() || !Url.isValid() || Url.isRelative() || Url.host().isEmpty())
        throw TPublishError(
            QStringLiteral("\"%1\" must be an absolute URL such as https://host/path, not '%2'")
                .arg(QLatin1String(pKey), Endpoint.toVariant().toString()));
}

} // namespace

TConfigurationWriter::TConfigurationWriter(const TConfigurationOptions& Options, const TPublisherStore& Store)
    : m_Options(Options), m_Store(Store)
{
}

QJsonObject TConfigurationWriter::readTemplate() const
{
    // Without a template the document starts from an empty object and holds only what the options
    // give.
    if (m_Options.m_TemplatePath.isEmpty())
        return QJsonObject();
    QFile File(m_Options.m_TemplatePath);
    if (!File.open(QIODevice::ReadOnly))
        throw TPublishError(QStringLiteral("cannot read the template '%1': %2")
                                .arg(m_Options.m_TemplatePath, File.errorString()));
    QJsonParseError Error{};
    const QJsonDocument Document = QJsonDocument::fromJson(File.readAll(), &Error);
    // Valid JSON that is not an object, such as an array, is refused too; the parser's message is
    // added only when parsing itself failed.
    if (Error.error != QJsonParseError::NoError || !Document.isObject())
        throw TPublishError(
            QStringLiteral("the template '%1' is not a JSON object%2")
                .arg(m_Options.m_TemplatePath, Error.error != QJsonParseError::NoError
                                                   ? QStringLiteral(": ") + Error.errorString()
                                                   : QString()));
    return Document.object();
}

QJsonObject TConfigurationWriter::expandPackage(QJsonObject Package, bool Launcher)
{
    // Objects without a "store" key pass through untouched, builds and all, and add no summary
    // line or launcher version.
    if (!Package.contains(StoreKey))
        return Package;
    const QString Reference = Package.value(StoreKey).toString();
    Package.remove(StoreKey);
    const int At = Reference.indexOf(QLatin1Char('@'));
    const QString Name = At < 0 ? Reference : Reference.left(At);
    const QString Version = At < 0 ? m_Store.index().latestVersion(Name) : Reference.mid(At + 1);
    const std::vector<TPublishedBuild> Builds = m_Store.index().buildsOf(Name, Version);
    // An empty name such as "@1.2", or a version with no builds, fails; the message names the
    // version only when one was written after '@'.
    if (Name.isEmpty() || Builds.empty())
        throw TPublishError(
            Version.isEmpty() || At < 0
                ? QStringLiteral("package '%1' is not published in '%2'").arg(Name, m_Store.path())
                : QStringLiteral("version %1 of package '%2' is not published in '%3'")
                      .arg(Version, Name, m_Store.path()));
    // Template values for name and directoryname are kept; only missing ones default to the
    // package name.
    if (!Package.contains(QLatin1String("name")))
        Package.insert(QLatin1String("name"), Name);
    if (!Package.contains(QLatin1String("directoryname")))
        Package.insert(QLatin1String("directoryname"), Name);

    QJsonArray BuildArray;
    QStringList Platforms;
    for (const TPublishedBuild& Build : Builds)
    {
        // Each build's documents are read back from the store and parsed as the launcher would,
        // against the store's base URL, so a broken publication is caught here rather than by
        // launchers.
        const QByteArray Assets =
            Build.m_AssetDocument.isEmpty() ? QByteArray() : m_Store.readFile(Build.m_AssetDocument);
        const launcher::TPackageConfigurationReader Configuration(
            m_Store.readFile(Build.m_PackageDocument), Assets, m_Store.baseUrl(), m_Store.baseUrl());
        if (!Configuration.isValid())
            throw TPublishError(
                QStringLiteral("the documents of %1 %2 (%3 %4) are not valid: %5")
                    .arg(Name, Version, Build.m_Os, Build.m_Architecture, Configuration.errorText()));
        // With several builds, the version read from the last one is kept.
        if (Launcher)
            m_LauncherVersion = Configuration.packageVersion();
        // The URLs are the index's paths, left relative to the store's root.
        QJsonObject Object{{QLatin1String("os"), Build.m_Os},
                           {QLatin1String("architecture"), Build.m_Architecture},
                           {QLatin1String("url"), Build.m_PackageDocument}};
        if (!Build.m_AssetDocument.isEmpty())
            Object.insert(QLatin1String("assetsurl"), Build.m_AssetDocument);
        BuildArray.append(Object);
        Platforms.append(Build.m_Os + QLatin1Char(' ') + Build.m_Architecture);
    }
    Package.insert(QLatin1String("builds"), BuildArray);
    m_Summary.append(QStringLiteral("%1 %2 %3 (%4)")
                         .arg(Launcher ? QStringLiteral("launcher:") : QStringLiteral("client:"), Name,
                              Version, Platforms.join(QStringLiteral(", "))));
    return Package;
}

QByteArray TConfigurationWriter::document()
{
    m_LauncherVersion.clear();
    m_Summary.clear();
    QJsonObject Root = readTemplate();

    // --launcher replaces the template's launcher object entirely with a bare store reference, so
    // other keys it had are dropped.
    if (!m_Options.m_Launcher.isEmpty())
        Root.insert(QLatin1String("launcher"), QJsonObject{{StoreKey, m_Options.m_Launcher}});
    // A launcher value that is not an object is not expanded and stays as the template wrote it.
    if (Root.value(QLatin1String("launcher")).isObject())
        Root.insert(QLatin1String("launcher"),
                    expandPackage(Root.value(QLatin1String("launcher")).toObject(), true));

    QJsonArray Packages;
    // Template packages come first and keep their order; a missing "packages" reads as an empty
    // array. --client packages follow in the order given.
    for (const QJsonValue& Package : Root.value(QLatin1String("packages")).toArray())
    {
        if (!Package.isObject())
            throw TPublishError(
                QStringLiteral("every element of \"packages\" in the template must be an object"));
        Packages.append(expandPackage(Package.toObject(), false));
    }
    for (const QString& Client : m_Options.m_Clients)
        Packages.append(expandPackage(QJsonObject{{StoreKey, Client}}, false));
    Root.insert(QLatin1String("packages"), Packages);

    setEndpoint(Root, "hints", m_Options.m_Hints);
    setEndpoint(Root, "funnel", m_Options.m_Funnel);
    setEndpoint(Root, "hardwaresurvey", m_Options.m_HardwareSurvey);
    // Switches are only ever set to true here; when not given, the template's value stays.
    if (m_Options.m_PreventDefaultAutostart)
        Root.insert(QLatin1String("preventdefaultautostart"), true);
    if (m_Options.m_ShowPackageNames)
        Root.insert(QLatin1String("showpackagenames"), true);

    const QByteArray Document = QJsonDocument(Root).toJson(QJsonDocument::Indented);
    // Read back as the launcher will, to catch what a template can get wrong.
    try
    {
        const launcher::TLauncherConfigurationReader Reader(Document, m_Store.baseUrl());
        // Packages counts template and option packages alike, so this checks that the launcher
        // keeps every one of them.
        if (int(Reader.clientPackages().size()) != Packages.size())
            throw TPublishError(QStringLiteral("the launcher would read %1 client packages instead of %2")
                                    .arg(Reader.clientPackages().size())
                                    .arg(Packages.size()));
    }
    catch (const launcher::TLauncherConfigurationException& Error)
    {
        // The launcher's own exception is turned into a TPublishError so the command reports it
        // like any other failure.
        throw TPublishError(QStringLiteral("the launcher would not read the configuration: %1")
                                .arg(QString::fromUtf8(Error.what())));
    }
    return Document;
}

} // namespace orvik::publisher
