#pragma once

#include <QMutex>
#include <QtGlobal>

#include <memory>
#include <random>

namespace shared
{

// A 32-bit Mersenne Twister seeded once from the system's random device. One instance serves the
// whole process (instance()); separate instances are for code that wants a stream of its own, e.g.
// a fixed seed in a test. Drawing is serialised, so worker threads may share an instance.
class TRandomNumberGenerator
{
public:
    TRandomNumberGenerator();
    explicit TRandomNumberGenerator(std::uint32_t Seed);
    TRandomNumberGenerator(const TRandomNumberGenerator&) = delete;
    TRandomNumberGenerator& operator=(const TRandomNumberGenerator&) = delete;

    // The process-wide generator, created and seeded on first use.
    static std::shared_ptr<TRandomNumberGenerator> instance();

    // A uniformly distributed integer in the closed range [Min, Max].
    qint64 uniformInteger(qint64 Min, qint64 Max);

private:
    QMutex m_Mutex;
    std::mt19937 m_Engine;
};

} // namespace shared
