#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace orvik::publisher
{

// One published build of a package: the documents a main configuration points at for it.
struct TPublishedBuild
{
    QString m_Package;
    QString m_Version;
    QString m_Os;
    QString m_Architecture;
    // File names in the store's root; the asset document is empty when the build has none.
    QString m_PackageDocument;
    QString m_AssetDocument;
};

// The list of every build published into a store, in the order they were published. It is the
// store's marker too: a directory without a readable index is not a store. The index is written
// last, after the blobs and documents it lists.
class TStoreIndex
{
public:
    static constexpr const char* FileName = "vestra-store.json";
    static constexpr const char* Format = "vestra-store";
    static constexpr int FormatVersion = 1;

    // Throws TPublishError naming Path when the bytes are not an index of this format.
    static TStoreIndex fromJson(const QByteArray& Json, const QString& Path);
    QByteArray toJson() const;

    const std::vector<TPublishedBuild>& builds() const { return m_Builds; }
    // A build of the same package, version and platform is replaced where it stands; any other
    // is appended.
    void record(const TPublishedBuild& Build);
    const TPublishedBuild* find(const QString& Package, const QString& Version, const QString& Os,
                                const QString& Architecture) const;
    // The version of the package's most recently published build; empty when it has none.
    QString latestVersion(const QString& Package) const;
    // Every platform's build of one version, in publishing order.
    std::vector<TPublishedBuild> buildsOf(const QString& Package, const QString& Version) const;
    // The build of the package for the platform that was published last before Version (before
    // its first publication when it is republished): the one clients update from.
    const TPublishedBuild* previousBuild(const QString& Package, const QString& Os,
                                         const QString& Architecture, const QString& Version) const;

private:
    std::vector<TPublishedBuild> m_Builds;
};

} // namespace orvik::publisher
