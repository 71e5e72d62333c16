#pragma once

#include "launcher/draggablemainwindow.h"
#include "launcher/engine/packagedownloadererror.h"
#include "shared/hint.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class QGridLayout;
class QSpacerItem;
class QVBoxLayout;
class QLabel;

namespace shared
{
class TDownloadPool;
}

namespace orvik::launcher
{

class TClientPackageLayoutItem;
class TCloudflareCdnTrace;
class TInstallationManager;
class TLauncherConfigurationReader;
class TLauncherHintArea;
class TPackage;
class TPackageInstallation;

// The launcher's only window: one item per client package, four to a row, the hint area, the
// maker's logo, the About and social rows. It turns the user's clicks into three signals for the
// application, keeps at most one "Default Client" box ticked, and shows the dialogs that end a
// failed installation, update or verification.
class TLauncherMainWindow : public TDraggableMainWindow
{
    Q_OBJECT
public:
    static constexpr int ItemsPerRow = 4;

    // Packages: those whose configuration is loaded, in configuration order. The installation
    // manager may be null (nothing to follow, defaults taken from the packages themselves).
    TLauncherMainWindow(std::vector<std::shared_ptr<TPackage>> Packages,
                        TInstallationManager* pInstallationManager, bool ShowPackageNames,
                        std::shared_ptr<shared::TDownloadPool> pDownloadPool,
                        std::shared_ptr<TCloudflareCdnTrace> pCdnTrace,
                        std::shared_ptr<TLauncherConfigurationReader> pMainConfiguration,
                        QWidget* pParent = nullptr);
    ~TLauncherMainWindow() override;

    // The item of a package id; null when the window shows no such package.
    TClientPackageLayoutItem* item(qint32 PackageId) const;
    const std::map<qint32, TClientPackageLayoutItem*>& items() const { return m_PackageItems; }
    qint32 defaultPackageId() const { return m_DefaultPackageId; }
    // The dialog shared by "Connection problem" and "Download failed"; null until first used.
    QMessageBox* messageBox() const { return m_pMessageBox; }
    // The last "Installation failed" or about box opened; null when none is open.
    QMessageBox* modalBox() const { return m_pModalBox; }
    TLauncherHintArea* hintArea() const { return m_pHintArea; }
    // Whether the spacer that stands in for the filled hint strip is still in the layout.
    bool hasHintSpacer() const;

    // The text of the "Installation failed" dialog for a finish reason; "Download failed" has a
    // dialog of its own, and NoError none.
    static QString installationFailedText(EPackageDownloaderError FinishReason, const QString& PackageName);
    // "The installation of %1 failed. ... Diagnostic information: %2" with the CDN trace's state.
    QString downloadFailedText(const QString& PackageName) const;

    // The dialogs that end a failed installation (also shown by the screenshot tool).
    void showDownloadFailed(const QString& PackageName);
    void showInstallationFailed(const QString& Text);

signals:
    void defaultChanged(std::shared_ptr<TPackage> pPackage, bool IsDefault);
    void clientPackageButtonClicked(std::shared_ptr<TPackage> pPackage);
    void clientPackageVerifyButtonClicked(std::shared_ptr<TPackage> pPackage);

public slots:
    void setHint(::shared::THint Hint);
    void setHints(std::vector<::shared::THint> Hints);
    void onDefaultClientPackageCheckboxChanged(std::shared_ptr<TPackage> pPackage, bool IsDefault);
    void setDefault(std::shared_ptr<TPackage> pPackage, bool IsDefault);
    void onInstallationOrUpdateStarted(const TPackageInstallation& InstallationInProgress);
    void onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress);
    void onAboutDialogRequested(QString Link);

private:
    void setUpWindow();
    void addPackageItems(const std::vector<std::shared_ptr<TPackage>>& Packages, bool ShowPackageNames,
                         QGridLayout* pGrid);
    QLabel* createLinkLabel(const QString& ImagePath, const QString& Link, const QString& ToolTip);
    void findDefaultPackage(const std::vector<std::shared_ptr<TPackage>>& Packages);
    void showConnectionProblem();
    QMessageBox* sharedMessageBox();
    void removeHintSpacer();
    void fitHeightToContents();

    std::shared_ptr<TLauncherConfigurationReader> m_pMainConfiguration;
    std::map<qint32, TClientPackageLayoutItem*> m_PackageItems;
    QSpacerItem* m_pHintSpacer = nullptr;
    QVBoxLayout* m_pCentralLayout = nullptr;
    TLauncherHintArea* m_pHintArea = nullptr;
    QMessageBox* m_pMessageBox = nullptr;
    QPointer<QMessageBox> m_pModalBox;
    qint32 m_DefaultPackageId = -1;
    TInstallationManager* m_pInstallationManager = nullptr;
    std::shared_ptr<shared::TDownloadPool> m_pDownloadPool;
    std::shared_ptr<TCloudflareCdnTrace> m_pCdnTrace;
};

} // namespace orvik::launcher
