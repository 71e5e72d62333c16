#pragma once

#include <QProcess>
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

    QProcess* start(const QStringList& Arguments = {});
    // Waits until the log holds a line containing Text; false on time-out.
    bool waitForLog(const QString& Text, int TimeoutMs = 20000) const;
    void writeFile(const QString& RelativePath, const QByteArray& Content) const;

private:
    QTemporaryDir m_Directory;
    QTemporaryDir m_RuntimeDirectory;
    bool m_Valid = false;
    std::vector<std::unique_ptr<QProcess>> m_Processes;
};
