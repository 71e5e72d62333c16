#pragma once

#include "shared/hint.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>
#include <vector>

namespace shared
{

// The caption style every kept hint starts with, so that its links read in the house colour.
extern const char* const HintLinkStyle;

// The hints document: a JSON array of hint objects. Entries without a caption are dropped; an
// unparsable document gives no hints (and a warning).
std::vector<THint> parseHints(const QByteArray& Document);

// The hint to show at Now: the first emergency hint, else the first dated hint whose window holds
// Now, else one of the undated ones by Now's milliseconds. None when nothing may be shown.
std::optional<THint> pickRandomHint(const std::vector<THint>& Hints, const QDateTime& Now);

} // namespace shared
