#pragma once

#include <QString>

#include <stdexcept>

namespace orvik::launcher
{

// The main configuration document cannot be used; what() holds the message as UTF-8.
class TLauncherConfigurationException : public std::runtime_error
{
public:
    explicit TLauncherConfigurationException(const QString& Message);

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace orvik::launcher
