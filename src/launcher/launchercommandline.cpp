/*
 * Builds a parser with four options, each with a one-letter and a long name, and answers flag
 * queries from whatever the last parse() left in it, so the queries report nothing set until
 * parse() has run. readyAction() folds those flags and two facts supplied by the caller into one
 * decision, tested in a fixed priority order. The parser and the skip-selfupdate option are also
 * handed out by reference for callers that need them directly.
 */
#include "launcher/launchercommandline.h"

namespace orvik::launcher
{

TLauncherCommandLine::TLauncherCommandLine()
    : m_FirstLaunch(QStringList{QStringLiteral("l"), QStringLiteral("first-launch")},
                    QStringLiteral("Automatically download default packages when starting up.")),
      m_SkipSelfUpdate(QStringList{QStringLiteral("s"), QStringLiteral("skip-selfupdate")},
                       QStringLiteral("Do not perform self-update check on launch.")),
      m_ShowUi(QStringList{QStringLiteral("u"), QStringLiteral("show-ui")},
               QStringLiteral("Show list of available packages after intial checks.")),
      m_Patch(QStringList{QStringLiteral("p"), QStringLiteral("patch")},
              QStringLiteral("Start update of <patchexecutable> without user interaction."),
              QStringLiteral("patchexecutable"))
{
    m_Parser.addOption(m_FirstLaunch);
    m_Parser.addOption(m_SkipSelfUpdate);
    m_Parser.addOption(m_ShowUi);
    m_Parser.addOption(m_Patch);
}

void TLauncherCommandLine::parse(const QStringList& Arguments)
{
    // parse(), not process(): the result is deliberately not examined.
    m_Parser.parse(Arguments);
}

bool TLauncherCommandLine::isFirstLaunch() const { return m_Parser.isSet(m_FirstLaunch); }
bool TLauncherCommandLine::isSkipSelfUpdate() const { return m_Parser.isSet(m_SkipSelfUpdate); }
bool TLauncherCommandLine::isShowUi() const { return m_Parser.isSet(m_ShowUi); }
QString TLauncherCommandLine::patchExecutable() const { return m_Parser.value(m_Patch); }
bool TLauncherCommandLine::isPatchRequested() const
{
    // A set option with an empty value does not count: "--patch=" parses, but isPatchRequested()
    // is false, so readyAction() does not choose Patch for it.
    return m_Parser.isSet(m_Patch) && !m_Parser.value(m_Patch).isEmpty();
}

TLauncherCommandLine::EReadyAction TLauncherCommandLine::readyAction(bool ForcedPatchPending,
                                                                   bool DefaultPackageUpToDate) const
{
    // The first test that matches wins. With first-launch and patch both given, the result is
    // FirstLaunch.
    if (isFirstLaunch())
        return EReadyAction::FirstLaunch;
    if (isPatchRequested() || ForcedPatchPending)
        return EReadyAction::Patch;
    // Without show-ui, an outdated default package still falls through to ShowMainWindow, as does
    // any run with show-ui.
    if (!isShowUi() && DefaultPackageUpToDate)
        return EReadyAction::StartDefaultPackage;
    return EReadyAction::ShowMainWindow;
}

} // namespace orvik::launcher
