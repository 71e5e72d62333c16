/*
 * Only sets the parent; the credentials map starts empty.
 */
#include "shared/networkaccessmanagerauthenticationhandler.h"

namespace shared
{

TNetworkAccessManagerAuthenticationHandler::TNetworkAccessManagerAuthenticationHandler(QObject* pParent)
    : QObject(pParent)
{
}

} // namespace shared
