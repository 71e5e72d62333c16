#pragma once

#include <QString>

#include <stdexcept>

namespace orvik::publisher
{

// A failure the tool reports to its user: the message is what they read on stderr, so it names
// the file or option at fault. Everything the publisher refuses ends in one of these.
class TPublishError : public std::runtime_error
{
public:
    explicit TPublishError(const QString& Message);

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace orvik::publisher
