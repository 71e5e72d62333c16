#include "shared/decompressionerror.h"
#include "shared/packedblobcodecs.h"

#include <libzpaq.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

// libzpaq reports every failure through this function, which the program must supply. Throwing
// unwinds out of the library (its JIT code catches what the output writer throws and reports it
// here again), so a corrupt stream ends as a failed decode instead of ending the process.
void libzpaq::error(const char* pMessage)
{
    throw shared::TDecompressionError(pMessage);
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
    // libzpaq's JIT code catches this itself and reports a "Write error": a failed decode either way.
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

} // namespace

std::int64_t decodeZpaq(const std::uint8_t* pInput, std::size_t InputSize, char* pOutput,
                        std::size_t Capacity)
{
    TMemoryReader Reader(pInput, InputSize);
    TBoundedWriter Writer(pOutput, Capacity);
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
                return -1;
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
            return -1;
    }
    catch (const TDecompressionError&)
    {
        return -1;
    }
    catch (const TOutputFull&)
    {
        return -1;
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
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
