#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A copy of the built launcher in a temporary directory with a launchersettings.ini of the test's
// own, started as real processes on the offscreen platform with dialogs logged instead of shown.
class TLauncherProcessFixture
{
public:
    explicit TLauncherProcessFixture(const QString& SettingsIni);
    ~TLauncherProcessFixture();

    bool isValid() const { return m_Valid; }
    QString directory() const { return m_Directory.path(); }
    QString executablePath() const;
    QString logPath() const;
    QString readLog() const;

    // The runtime directory holds the named markers; a process given the environment of
    // environment() sees the launcher's and the client's presence.
    QString runtimeDirectory() const { return m_RuntimeDirectory.path(); }
    QProcessEnvironment environment() const;
    QProcess* start(const QStringList& Arguments = {}, const QProcessEnvironment& Extra = {});

    // Makes this test process adopt the processes its launchers start detached (the relaunched
    // launcher, game clients), so that they can be found and ended by their process ids.
    static bool adoptOrphans();
    // Adopted processes whose executable lies in the fixture's directory.
    QList<qint64> adoptedProcesses() const;
    // Ends and reaps them.
    void endAdoptedProcesses() const;
    // Waits until the log holds a line containing Text; false on time-out.
    bool waitForLog(const QString& Text, int TimeoutMs = 20000) const;
    void writeFile(const QString& RelativePath, const QByteArray& Content) const;

private:
    QTemporaryDir m_Directory;
    QTemporaryDir m_RuntimeDirectory;
    bool m_Valid = false;
    std::vector<std::unique_ptr<QProcess>> m_Processes;
};
