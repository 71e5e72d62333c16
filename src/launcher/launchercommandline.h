#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

namespace orvik::launcher
{

// The launcher's four options. Other programs start the launcher with options of their own
// versions, so anything unknown is ignored rather than refused: the parser never prints usage
// text and never ends the process.
class TLauncherCommandLine
{
public:
    TLauncherCommandLine();

    void parse(const QStringList& Arguments);

    bool isFirstLaunch() const;
    bool isSkipSelfUpdate() const;
    bool isShowUi() const;
    QString patchExecutable() const;
    bool isPatchRequested() const;

    // What the launcher does once it is ready for action. first-launch wins over a patch request
    // (or a package marked for a forced patch) and over show-ui; show-ui only matters when neither
    // of the others applies.
    enum class EReadyAction
    {
        FirstLaunch,
        Patch,
        StartDefaultPackage,
        ShowMainWindow
    };
    EReadyAction readyAction(bool ForcedPatchPending, bool DefaultPackageUpToDate) const;

    const QCommandLineOption& skipSelfUpdateOption() const { return m_SkipSelfUpdate; }
    QCommandLineParser& parser() { return m_Parser; }

private:
    QCommandLineParser m_Parser;
    QCommandLineOption m_FirstLaunch;
    QCommandLineOption m_SkipSelfUpdate;
    QCommandLineOption m_ShowUi;
    QCommandLineOption m_Patch;
};

} // namespace orvik::launcher
