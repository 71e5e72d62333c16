#pragma once

#include <QNetworkRequest>
#include <QObject>

#include <memory>

class QAbstractNetworkCache;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

namespace shared
{

class QNetworkReplyWrapper;

// The narrow view of a QNetworkAccessManager that the download pool works with. The manager is
// shared: the application's pool and other users of the application's manager hold it together.
class QNetworkAccessManagerWrapper : public QObject
{
    Q_OBJECT
public:
    explicit QNetworkAccessManagerWrapper(std::shared_ptr<QNetworkAccessManager> pManager,
                                          QObject* pParent = nullptr);

    const std::shared_ptr<QNetworkAccessManager>& manager() const { return m_pManager; }

signals:
    void authenticationRequired(QNetworkReply* pReply, QAuthenticator* pAuthenticator);

public slots:
    // Starts a GET. The returned wrapper is a child of its reply. Without a manager there is no
    // reply to wrap and the result is null.
    virtual QNetworkReplyWrapper* get(QNetworkRequest Request);
    virtual void setCache(QAbstractNetworkCache* pCache);
    virtual void setRedirectPolicy(QNetworkRequest::RedirectPolicy Policy);

private:
    std::shared_ptr<QNetworkAccessManager> m_pManager;
};

} // namespace shared
