#pragma once

#include "launcher/engine/filesize.h"

#include <QString>
#include <QVBoxLayout>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;

namespace shared
{
class QContextPushButton;
}

namespace orvik::launcher
{

class TPackage;
class TPackageInstallation;

// The block of one client package in the main window: logo, a framed panel with the progress bar
// or the main button (Download, Update or Play, "Verify" in its context menu), the name (when
// shown), the version line that counts megabytes while a run works, and the "Default Client" box.
// A layout: its widgets get their parent when the layout is installed in one.
class TClientPackageLayoutItem : public QVBoxLayout
{
    Q_OBJECT
public:
    // What a run reports apart from downloading; each has its text on the bar.
    enum class EWorkStage
    {
        Scanning,
        Writing,
        Verifying
    };

    TClientPackageLayoutItem(std::shared_ptr<TPackage> pPackage, bool ShowPackageNames);
    ~TClientPackageLayoutItem() override;

    const std::shared_ptr<TPackage>& package() const { return m_pPackage; }
    QCheckBox* defaultClientCheckbox() const { return m_pDefaultClientCheckbox; }
    QLabel* logoLabel() const { return m_pLogoLabel; }
    QLabel* nameLabel() const { return m_pNameLabel; }
    QLabel* versionLabel() const { return m_pVersionLabel; }
    shared::QContextPushButton* button() const { return m_pButton; }
    QProgressBar* progressBar() const { return m_pProgressBar; }
    QGroupBox* panel() const { return m_pPanel; }
    // The picture the logo shows (a resource path).
    const QString& logoPath() const { return m_LogoPath; }

    // Ticks or clears the box only when it differs, so no signal echoes an unchanged state.
    void setDefaultClientChecked(bool Checked);
    bool isDefaultClientChecked() const;

    // Progress of a running installation, as its signals report it.
    void showWorkProgress(EWorkStage Stage, TFileSize Done, TFileSize Total);
    void showDownloadProgress(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload,
                              TFileSize BytesWritten, TFileSize BytesTotalToWrite, quint64 BytesPerSecond);

signals:
    void defaultChanged(std::shared_ptr<TPackage> pPackage, bool IsDefault);
    void buttonClicked(std::shared_ptr<TPackage> pPackage);
    void verifyButtonClicked(std::shared_ptr<TPackage> pPackage);

public slots:
    void onInstallationOrUpdateStarted(const TPackageInstallation& InstallationInProgress);
    void onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress);
    void onLocalPackageStatusChanged();
    void updatePackageNameAndVersion();
    void updatePackageImageFromPackageStatus();
    void updateButtonFromPackageStatus();
    void updateDefaultClientCheckboxFromPackageStatus();

private:
    void createProgressBar();
    void createLabels(bool ShowPackageNames);
    void createDefaultClientCheckbox();
    void createPanel();
    // The word of the logo picture: Classic, Preview, Beta, Test or QT.
    QString logoWord() const;
    void setProgressValue(TFileSize Done, TFileSize Total);

    std::shared_ptr<TPackage> m_pPackage;
    QCheckBox* m_pDefaultClientCheckbox = nullptr;
    QLabel* m_pLogoLabel = nullptr;
    QLabel* m_pNameLabel = nullptr;
    QLabel* m_pVersionLabel = nullptr;
    shared::QContextPushButton* m_pButton = nullptr;
    QProgressBar* m_pProgressBar = nullptr;
    QGroupBox* m_pPanel = nullptr;
    QString m_LogoPath;
};

} // namespace orvik::launcher
