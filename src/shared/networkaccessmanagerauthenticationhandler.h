#pragma once

#include <QObject>
#include <QString>

#include <map>

namespace shared
{

// Place for the credentials of servers that ask the launcher to authenticate. The publisher's
// servers never do, so the map stays empty and nothing is connected to the manager's
// authenticationRequired: a challenge is left unanswered and the request ends in its error.
class TNetworkAccessManagerAuthenticationHandler : public QObject
{
    Q_OBJECT
public:
    explicit TNetworkAccessManagerAuthenticationHandler(QObject* pParent = nullptr);

private:
    std::map<QString, QString> m_CredentialsByRealm;
};

} // namespace shared
