/*
 * Keeps the user-facing message as UTF-8, which message() decodes back.
 */
#include "publisher/publisherror.h"

namespace orvik::publisher
{

TPublishError::TPublishError(const QString& Message) : std::runtime_error(Message.toUtf8().toStdString()) {}

} // namespace orvik::publisher
