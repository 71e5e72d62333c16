/*
 * Wraps a QString message in std::runtime_error by storing it as UTF-8, which message() decodes
 * back.
 */
#include "launcher/engine/launcherconfigurationexception.h"

namespace orvik::launcher
{

TLauncherConfigurationException::TLauncherConfigurationException(const QString& Message)
    : std::runtime_error(Message.toUtf8().toStdString())
{
}

} // namespace orvik::launcher
