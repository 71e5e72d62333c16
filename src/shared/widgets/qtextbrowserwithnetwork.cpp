/*
 * Resolves the resources of a text browser's document through a cache kept per widget. When a
 * download pool is given, http, https and ftp URLs are sent to it. loadResource answers from the
 * cache first. A remote URL gets an interim cache entry and a download request. onDownloadFinished
 * replaces that entry with the fetched bytes and sets the HTML again, so the document asks once
 * more and now hits the cache. Other URLs go to QTextBrowser's own loader once and are cached as
 * well.
 */
#include "shared/widgets/qtextbrowserwithnetwork.h"

#include "shared/downloadpool.h"

#include <QDebug>
#include <QImage>
#include <QMetaEnum>
#include <QTextDocument>

namespace shared
{

QTextBrowserWithNetwork::QTextBrowserWithNetwork(std::shared_ptr<TDownloadPool> pDownloadPool,
                                                 QWidget* pParent)
    : QTextBrowser(pParent), m_pDownloadPool(std::move(pDownloadPool))
{
    if (m_pDownloadPool)
    {
        connect(m_pDownloadPool.get(), &TDownloadPool::success, this,
                &QTextBrowserWithNetwork::onDownloadFinished);
        connect(m_pDownloadPool.get(), &TDownloadPool::failed, this,
                &QTextBrowserWithNetwork::onDownloadFailed);
    }
}

QTextBrowserWithNetwork::~QTextBrowserWithNetwork() = default;

QVariant QTextBrowserWithNetwork::loadResource(int Type, const QUrl& Url)
{
    const auto Cached = m_ResourceCache.constFind(Url);
    if (Cached != m_ResourceCache.constEnd())
        return *Cached;
    const QString Scheme = Url.scheme();
    QVariant Value;
    if (m_pDownloadPool && (Scheme == QLatin1String("http") || Scheme == QLatin1String("https") ||
                            Scheme == QLatin1String("ftp")))
    {
        if (Type == QTextDocument::ImageResource)
        {
            // A transparent 32 by 32 image lets the layout proceed until the real picture arrives.
            QImage Placeholder(32, 32, QImage::Format_ARGB32_Premultiplied);
            Placeholder.fill(Qt::transparent);
            Value = Placeholder;
        }
        else
        {
            // For non-image resource types the type number itself is cached as the interim value.
            Value = Type;
        }
        // Cached before the request: a pool that refuses the URL at once reports it inside the call.
        m_ResourceCache.insert(Url, Value);
        m_pDownloadPool->enqueueDownload(Url);
        // The value is read back from the cache rather than returned from Value, because the pool
        // may already have replaced the entry inside enqueueDownload.
        return m_ResourceCache.value(Url);
    }
    Value = QTextBrowser::loadResource(Type, Url);
    m_ResourceCache.insert(Url, Value);
    return Value;
}

void QTextBrowserWithNetwork::onDownloadFinished(QUrl Url, QByteArray Data)
{
    // The pool's signals reach every connected receiver; URLs this widget never requested are
    // ignored.
    if (!m_ResourceCache.contains(Url))
        return;
    m_ResourceCache.insert(Url, Data);
    // Setting the HTML again makes the document reload its resources, which now come from the
    // cache.
    setHtml(toHtml());
    updateGeometry();
}

void QTextBrowserWithNetwork::onDownloadFailed(QUrl Url, QNetworkReply::NetworkError Code,
                                               QString ErrorString)
{
    if (!m_ResourceCache.contains(Url))
        return;
    qWarning() << "Download failed:" << Url
               << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(Code) << ErrorString;
}

QSize QTextBrowserWithNetwork::sizeHint() const
{
    return document()->size().toSize();
}

int QTextBrowserWithNetwork::heightForWidth(int Width) const
{
    Q_UNUSED(Width);
    // The height is that of the document as it is currently laid out, whatever width is asked
    // about.
    return int(document()->size().height());
}

} // namespace shared
