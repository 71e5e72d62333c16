#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QTextBrowser>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace shared
{

class TDownloadPool;

// A text browser that loads the pictures of its rich text over the network through a download
// pool: a remote resource shows a placeholder first and the document reloads when it arrives.
class QTextBrowserWithNetwork : public QTextBrowser
{
    Q_OBJECT
public:
    explicit QTextBrowserWithNetwork(std::shared_ptr<TDownloadPool> pDownloadPool,
                                     QWidget* pParent = nullptr);
    ~QTextBrowserWithNetwork() override;

    QVariant loadResource(int Type, const QUrl& Url) override;
    QSize sizeHint() const override;
    int heightForWidth(int Width) const override;

    bool hasCachedResource(const QUrl& Url) const { return m_ResourceCache.contains(Url); }

private slots:
    void onDownloadFinished(QUrl Url, QByteArray Data);
    void onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code, QString ErrorString);

private:
    std::shared_ptr<TDownloadPool> m_pDownloadPool;
    QMap<QUrl, QVariant> m_ResourceCache;
};

} // namespace shared
