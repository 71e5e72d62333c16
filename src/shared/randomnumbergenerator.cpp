#include "shared/randomnumbergenerator.h"

#include <QMutexLocker>

#include <algorithm>
#include <array>
#include <utility>

namespace shared
{

TRandomNumberGenerator::TRandomNumberGenerator()
{
    // The twister's state is far larger than one 32-bit word; filling the seed sequence with
    // several words from the device keeps two launchers from sharing a stream by chance.
    std::random_device Device;
    std::array<std::uint32_t, 8> Words;
    std::generate(Words.begin(), Words.end(), [&Device] { return Device(); });
    std::seed_seq Sequence(Words.begin(), Words.end());
    m_Engine.seed(Sequence);
}

TRandomNumberGenerator::TRandomNumberGenerator(std::uint32_t Seed) : m_Engine(Seed) {}

std::shared_ptr<TRandomNumberGenerator> TRandomNumberGenerator::instance()
{
    static const std::shared_ptr<TRandomNumberGenerator> s_pInstance =
        std::make_shared<TRandomNumberGenerator>();
    return s_pInstance;
}

qint64 TRandomNumberGenerator::uniformInteger(qint64 Min, qint64 Max)
{
    Q_ASSERT(Min <= Max);
    // A reversed range is undefined behaviour for the distribution; release builds, which have no
    // assertion, draw from the range the caller evidently meant.
    if (Max < Min)
        std::swap(Min, Max);
    std::uniform_int_distribution<qint64> Distribution(Min, Max);
    QMutexLocker Lock(&m_Mutex);
    return Distribution(m_Engine);
}

} // namespace shared
