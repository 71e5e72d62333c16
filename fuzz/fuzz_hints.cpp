// The hints document comes from the publisher's server: any bytes must parse into a list (or
// nothing) without a crash, and the picking rule must return a hint of that list.
#include "shared/randomhints.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char*>(pData), int(Size));
    const std::vector<shared::THint> Hints = shared::parseHints(Input);
    for (const shared::THint& Hint : Hints)
    {
        if (!Hint.m_RichText.startsWith(QLatin1String(shared::HintLinkStyle)))
            abort();
    }
    // Times on both sides of the epoch and near the ends of the range.
    for (const qint64 Milliseconds :
         {qint64(0), qint64(-1), qint64(1765571342418), qint64(-62135596800000), qint64(253402300799999)})
    {
        const std::optional<shared::THint> Picked =
            shared::pickRandomHint(Hints, QDateTime::fromMSecsSinceEpoch(Milliseconds, Qt::UTC));
        if (Picked && Hints.empty())
            abort();
    }
    return 0;
}
