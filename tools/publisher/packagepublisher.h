#pragma once

#include "publisher/packagebuilder.h"
#include "publisher/packageoptions.h"
#include "publisher/storeindex.h"

namespace orvik::publisher
{

// The outcome of publishing one build.
struct TPublishReport
{
    TPublishedBuild m_Build;
    TBuiltPackage m_Package;
    // The same version was already published with exactly these documents.
    bool m_Unchanged = false;
    quint64 m_InstallBytes = 0;
    int m_InstallBlobs = 0;
    // Empty when no earlier version of this build exists.
    QString m_PreviousVersion;
    quint64 m_UpdateBytes = 0;
    int m_UpdateBlobs = 0;
    // Why the update could not be estimated; empty when it was.
    QString m_PreviousProblem;
};

// Publishes one build of a package into a store, in the order that keeps a half-published
// version invisible: every blob, then the asset document, the package document, and last the
// store index that lists the build. A version already published is only replaced when forced:
// launchers compare versions, not content, so changed files under an old version would never
// reach the players who have it.
class TPackagePublisher
{
public:
    // Throws TPublishError when an option is not usable (see checkOptions).
    explicit TPackagePublisher(TPackageOptions Options);

    TPublishReport publish();

    // Names and versions become file names: letters, digits, ".", "_", "+" and, in versions, "-",
    // starting with a letter or digit. os, architecture, generation and variant must be values the
    // launcher knows.
    static void checkOptions(const TPackageOptions& Options);

private:
    TPackageOptions m_Options;
};

} // namespace orvik::publisher
