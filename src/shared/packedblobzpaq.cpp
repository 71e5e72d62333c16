#include "shared/decompressionerror.h"
#include "shared/packedblobcodecs.h"

#include <libzpaq.h>

#include <QDebug>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

// libzpaq reports every failure through this function, which the program must supply. Throwing
// unwinds out of the library, so a corrupt stream ends as a failed decode instead of ending the
// process.
void libzpaq::error(const char* pMessage)
{
    throw shared::TDecompressionError(pMessage);
}

namespace
{

// Raised when a stream's programs use up their budget. Its own type, so that the decoder can tell a
// stream that would run for ever from one that is merely damaged.
struct TWorkExhausted
{
};

} // namespace

// Our build of libzpaq charges the work of the programs it runs (the instructions, and for each
// byte decoded through a model so much per component) to the thread's zpaqlStepsLeft, which the
// decoder sets for each blob, and calls zpaqlStepsExhausted() when it runs out. Between decodes
// (the encoder runs the same programs on our own data) it stays too high to run out.
namespace libzpaq
{
extern const U32 zpaqlComponentSteps;
extern thread_local U64 zpaqlStepsLeft;
void zpaqlStepsExhausted();
} // namespace libzpaq

const libzpaq::U32 libzpaq::zpaqlComponentSteps = 8 * shared::packedblobcodecs::ZpaqWorkPerComponentBit;

void libzpaq::zpaqlStepsExhausted()
{
    throw TWorkExhausted();
}

namespace shared::packedblobcodecs
{

namespace
{

class TMemoryReader : public libzpaq::Reader
{
public:
    TMemoryReader(const std::uint8_t* pData, std::size_t Size) : m_pData(pData), m_Size(Size) {}

    int get() override { return m_Position < m_Size ? m_pData[m_Position++] : -1; }

    int read(char* pBuffer, int Count) override
    {
        const std::size_t Taken = std::min<std::size_t>(std::size_t(std::max(Count, 0)), m_Size - m_Position);
        std::memcpy(pBuffer, m_pData + m_Position, Taken);
        m_Position += Taken;
        return int(Taken);
    }

private:
    const std::uint8_t* m_pData;
    std::size_t m_Size;
    std::size_t m_Position = 0;
};

// Raised by the output when a stream produces more than the declared size. The stream is already
// inconsistent at that point: decoding stops instead of buffering what no caller asked for.
struct TOutputFull
{
};

class TBoundedWriter : public libzpaq::Writer
{
public:
    TBoundedWriter(char* pOutput, std::size_t Capacity) : m_pOutput(pOutput), m_Capacity(Capacity) {}

    void put(int Byte) override
    {
        if (m_Position == m_Capacity)
            overflow();
        m_pOutput[m_Position++] = char(Byte);
    }

    void write(const char* pBuffer, int Count) override
    {
        const std::size_t Size = std::size_t(std::max(Count, 0));
        if (Size > m_Capacity - m_Position)
            overflow();
        std::memcpy(m_pOutput + m_Position, pBuffer, Size);
        m_Position += Size;
    }

    std::size_t produced() const { return m_Position; }

private:
    [[noreturn]] static void overflow() { throw TOutputFull(); }

    char* m_pOutput;
    std::size_t m_Capacity;
    std::size_t m_Position = 0;
};

class TByteArrayWriter : public libzpaq::Writer
{
public:
    explicit TByteArrayWriter(QByteArray& Target) : m_Target(Target) {}
    void put(int Byte) override { m_Target.append(char(Byte)); }
    void write(const char* pBuffer, int Count) override { m_Target.append(pBuffer, Count); }

private:
    QByteArray& m_Target;
};

// Meters the ZPAQL programs this thread runs while it lives.
class TWorkMeter
{
public:
    explicit TWorkMeter(std::uint64_t Budget) : m_Budget(Budget), m_Outer(libzpaq::zpaqlStepsLeft)
    {
        libzpaq::zpaqlStepsLeft = Budget;
    }
    ~TWorkMeter() { libzpaq::zpaqlStepsLeft = m_Outer; }
    TWorkMeter(const TWorkMeter&) = delete;
    TWorkMeter& operator=(const TWorkMeter&) = delete;

    std::uint64_t spent() const { return m_Budget - libzpaq::zpaqlStepsLeft; }

private:
    std::uint64_t m_Budget;
    std::uint64_t m_Outer;
};

} // namespace

std::uint64_t zpaqWorkBudget(std::size_t InputSize, std::size_t Capacity)
{
    // Both sizes are below 2^31 here (the container's limits); saturate all the same.
    const std::uint64_t Bytes = std::uint64_t(InputSize) + std::uint64_t(Capacity);
    if (Bytes > (UINT64_MAX - ZpaqWorkFixed) / ZpaqWorkPerByte)
        return UINT64_MAX;
    return Bytes * ZpaqWorkPerByte + ZpaqWorkFixed;
}

std::int64_t decodeZpaq(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                        std::size_t Capacity)
{
    return decodeZpaqWithBudget(pInput, InputSize, pOutput, Capacity, zpaqWorkBudget(InputSize, Capacity),
                                nullptr);
}

std::int64_t decodeZpaqWithBudget(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                                  std::size_t Capacity, std::uint64_t WorkBudget, std::uint64_t* pWorkSpent)
{
    TMemoryReader Reader(pInput, InputSize);
    TBoundedWriter Writer(pOutput, Capacity);
    TWorkMeter Meter(WorkBudget);
    const auto Report = [&]
    {
        if (pWorkSpent)
            *pWorkSpent = Meter.spent();
    };
    try
    {
        libzpaq::Decompresser Decompresser;
        Decompresser.setInput(&Reader);
        double Memory = 0;
        bool bAnyBlock = false;
        while (Decompresser.findBlock(&Memory))
        {
            // The block header alone decides how much the models take; a few bytes may ask for
            // terabytes.
            if (Memory > double(ZpaqMaxBlockMemory))
                return Report(), -1;
            bAnyBlock = true;
            while (Decompresser.findFilename())
            {
                Decompresser.readComment();
                Decompresser.setOutput(&Writer);
                Decompresser.decompress();
                Decompresser.readSegmentEnd();
            }
        }
        if (!bAnyBlock)
            return Report(), -1;
    }
    catch (const TDecompressionError&)
    {
        return Report(), -1;
    }
    catch (const TOutputFull&)
    {
        return Report(), -1;
    }
    catch (const TWorkExhausted&)
    {
        qWarning() << "ZPAQ stream: its programs ran past" << WorkBudget << "units of work for" << Capacity
                   << "bytes; taken as damaged";
        return Report(), -1;
    }
    catch (const std::bad_alloc&)
    {
        return Report(), -1;
    }
    Report();
    return std::int64_t(Writer.produced());
}

QByteArray encodeZpaq(const QByteArray& Data, int Level)
{
    // The reference library's methods 0 (stored) to 5 (strongest, slowest to decode); every method
    // decodes at about the speed it encodes.
    const int Method = Level < 0 ? ZpaqDefaultMethod : std::min(Level, 5);
    const std::string MethodText = std::to_string(Method);
    TMemoryReader Reader(reinterpret_cast<const std::uint8_t*>(Data.constData()), std::size_t(Data.size()));
    QByteArray Packed;
    TByteArrayWriter Writer(Packed);
    try
    {
        libzpaq::compress(&Reader, &Writer, MethodText.c_str(), nullptr, nullptr, false);
    }
    catch (const TDecompressionError& Error)
    {
        throw std::runtime_error(std::string("ZPAQ compression failed: ") + Error.what());
    }
    return Packed;
}

} // namespace shared::packedblobcodecs
