/*
 * Reads a JSON document held in one byte array by moving a single cursor forward, with no tree and
 * no recursion. Open containers are tracked in m_Frames, one byte per object or array. Callers
 * must pair enterObject with a nextMember loop and enterArray with a nextElement loop until it
 * returns false, which pops the frame. Strings without escapes come back as views into the
 * document; escaped ones are decoded into one of two buffers. fail keeps only the first error and
 * parks the cursor at the end, so every later call stops there.
 */
#include "launcher/engine/jsonpullreader.h"

#include <charconv>
#include <cstring>

namespace orvik::launcher
{

namespace
{

// Frame bits: an object frame starts as 3 and an array frame as 2. FirstPending is cleared once
// the first member or element is read; after that a comma is required before each further one.
constexpr std::uint8_t ObjectFrame = 1;
constexpr std::uint8_t FirstPending = 2;

bool isDigit(char Char)
{
    return Char >= '0' && Char <= '9';
}

int hexValue(char Char)
{
    if (Char >= '0' && Char <= '9')
        return Char - '0';
    if (Char >= 'a' && Char <= 'f')
        return Char - 'a' + 10;
    if (Char >= 'A' && Char <= 'F')
        return Char - 'A' + 10;
    return -1;
}

// Encodes a code point of at most U+10FFFF as UTF-8. For example, U+00E9 gives 0xC3 0xA9, because
// 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29. No surrogate reaches it: scanString joins pairs and
// replaces lone ones first.
void appendUtf8(std::string& Out, std::uint32_t CodePoint)
{
    if (CodePoint < 0x80)
    {
        Out.push_back(char(CodePoint));
    }
    else if (CodePoint < 0x800)
    {
        Out.push_back(char(0xC0 | (CodePoint >> 6)));
        Out.push_back(char(0x80 | (CodePoint & 0x3F)));
    }
    else if (CodePoint < 0x10000)
    {
        Out.push_back(char(0xE0 | (CodePoint >> 12)));
        Out.push_back(char(0x80 | ((CodePoint >> 6) & 0x3F)));
        Out.push_back(char(0x80 | (CodePoint & 0x3F)));
    }
    else
    {
        Out.push_back(char(0xF0 | (CodePoint >> 18)));
        Out.push_back(char(0x80 | ((CodePoint >> 12) & 0x3F)));
        Out.push_back(char(0x80 | ((CodePoint >> 6) & 0x3F)));
        Out.push_back(char(0x80 | (CodePoint & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence starting at p (lead byte >= 0x80), or 0. Overlong
// forms, surrogates and values above U+10FFFF are refused, as QJsonDocument does.
int utf8SequenceLength(const unsigned char* p, const unsigned char* pEnd)
{
    // Checks that byte Index lies in the allowed range and also before pEnd, so a sequence cut off
    // by the end of the document gives 0.
    const auto Continuation = [&](int Index, unsigned char Low = 0x80, unsigned char High = 0xBF)
    { return p + Index < pEnd && p[Index] >= Low && p[Index] <= High; };
    const unsigned char Lead = p[0];
    // C0 and C1 are left out because they could only encode values below 0x80. A byte from 80 to
    // BF, or from F5 to FF, used as a lead falls through to 0.
    if (Lead >= 0xC2 && Lead <= 0xDF)
        return Continuation(1) ? 2 : 0;
    // The narrowed second-byte ranges do the refusing: after E0 and F0 they reject overlong forms,
    // after ED the UTF-16 surrogates, and after F4 values above U+10FFFF.
    if (Lead == 0xE0)
        return Continuation(1, 0xA0) && Continuation(2) ? 3 : 0;
    if ((Lead >= 0xE1 && Lead <= 0xEC) || Lead == 0xEE || Lead == 0xEF)
        return Continuation(1) && Continuation(2) ? 3 : 0;
    if (Lead == 0xED)
        return Continuation(1, 0x80, 0x9F) && Continuation(2) ? 3 : 0;
    if (Lead == 0xF0)
        return Continuation(1, 0x90) && Continuation(2) && Continuation(3) ? 4 : 0;
    if (Lead >= 0xF1 && Lead <= 0xF3)
        return Continuation(1) && Continuation(2) && Continuation(3) ? 4 : 0;
    if (Lead == 0xF4)
        return Continuation(1, 0x80, 0x8F) && Continuation(2) && Continuation(3) ? 4 : 0;
    return 0;
}

} // namespace

// m_Document is declared before the pointers, so it is initialised first and they point into its
// bytes. A leading byte order mark is stepped over, but m_pBegin stays before it, so error offsets
// count its three bytes.
TJsonPullReader::TJsonPullReader(const QByteArray& Document)
    : m_Document(Document), m_pBegin(m_Document.constData()), m_pPosition(m_pBegin),
      m_pEnd(m_pBegin + m_Document.size())
{
    if (m_pEnd - m_pPosition >= 3 && std::memcmp(m_pPosition, "\xEF\xBB\xBF", 3) == 0)
        m_pPosition += 3;
}

// Empty while there is no error; otherwise the first message with its byte offset, such as
// "missing name separator at offset 17".
QString TJsonPullReader::errorText() const
{
    if (m_Error.isEmpty())
        return QString();
    return QStringLiteral("%1 at offset %2").arg(m_Error).arg(m_ErrorOffset);
}

bool TJsonPullReader::fail(const char* pMessage)
{
    if (m_Error.isEmpty())
    {
        m_Error = QString::fromLatin1(pMessage);
        m_ErrorOffset = m_pPosition - m_pBegin;
    }
    // Park at the end so that no later call can make progress.
    m_pPosition = m_pEnd;
    return false;
}

void TJsonPullReader::skipWhitespace()
{
    while (m_pPosition < m_pEnd &&
           (*m_pPosition == ' ' || *m_pPosition == '\n' || *m_pPosition == '\r' || *m_pPosition == '\t'))
        ++m_pPosition;
}

// Skips white space and classifies the value by its first character only; whether the rest is
// valid is checked by the read that follows. End of input or any other character is an error.
TJsonPullReader::EValueType TJsonPullReader::peekType()
{
    if (hasError())
        return EValueType::Invalid;
    skipWhitespace();
    if (m_pPosition < m_pEnd)
    {
        switch (*m_pPosition)
        {
        case '{':
            return EValueType::Object;
        case '[':
            return EValueType::Array;
        case '"':
            return EValueType::String;
        case 't':
        case 'f':
            return EValueType::Boolean;
        case 'n':
            return EValueType::Null;
        default:
            if (*m_pPosition == '-' || isDigit(*m_pPosition))
                return EValueType::Number;
        }
    }
    fail("illegal value");
    return EValueType::Invalid;
}

// The depth check comes before the opening bracket is consumed, so with MaxDepth 1024 the 1025th
// nested container fails at its own bracket.
bool TJsonPullReader::pushFrame(bool IsObject)
{
    if (m_Frames.size() >= std::size_t(MaxDepth))
        return fail("too deeply nested document");
    ++m_pPosition;
    m_Frames.push_back(std::uint8_t((IsObject ? ObjectFrame : 0) | FirstPending));
    return true;
}

bool TJsonPullReader::enterObject()
{
    if (peekType() != EValueType::Object)
        return fail("illegal value");
    return pushFrame(true);
}

bool TJsonPullReader::enterArray()
{
    if (peekType() != EValueType::Array)
        return fail("illegal value");
    return pushFrame(false);
}

// Handles both the end of the object and the separators between members. "}" pops the frame and
// returns false, also for an empty object. A comma is required before every member but the first,
// and it must be followed by a key. On success the position is just past the colon, ready for the
// value. The key is decoded into m_KeyBuffer rather than m_StringBuffer, so it stays valid while a
// string value is read.
bool TJsonPullReader::nextMember(std::string_view& Key)
{
    if (hasError())
        return false;
    // It is an error to call this while the innermost container is an array, or while none is
    // open.
    if (m_Frames.empty() || !(m_Frames.back() & ObjectFrame))
        return fail("illegal value");
    skipWhitespace();
    if (m_pPosition >= m_pEnd)
        return fail("unterminated object");
    const bool First = m_Frames.back() & FirstPending;
    if (*m_pPosition == '}')
    {
        ++m_pPosition;
        m_Frames.pop_back();
        return false;
    }
    if (!First)
    {
        if (*m_pPosition != ',')
            return fail("missing value separator");
        ++m_pPosition;
        skipWhitespace();
        if (m_pPosition >= m_pEnd || *m_pPosition != '"')
            return fail("object is missing after a comma");
    }
    m_Frames.back() &= std::uint8_t(~FirstPending);
    if (m_pPosition >= m_pEnd || *m_pPosition != '"')
        return fail("illegal value");
    if (!scanString(Key, m_KeyBuffer))
        return false;
    skipWhitespace();
    if (m_pPosition >= m_pEnd || *m_pPosition != ':')
        return fail("missing name separator");
    ++m_pPosition;
    return true;
}

// Works like nextMember for arrays. "]" pops the frame, a comma is required between elements, and
// a trailing comma before "]" is refused. The position is left at the element, which the caller
// must then read or skip.
bool TJsonPullReader::nextElement()
{
    if (hasError())
        return false;
    if (m_Frames.empty() || (m_Frames.back() & ObjectFrame))
        return fail("illegal value");
    skipWhitespace();
    if (m_pPosition >= m_pEnd)
        return fail("unterminated array");
    if (*m_pPosition == ']')
    {
        ++m_pPosition;
        m_Frames.pop_back();
        return false;
    }
    if (!(m_Frames.back() & FirstPending))
    {
        if (*m_pPosition != ',')
            return fail("missing value separator");
        ++m_pPosition;
        skipWhitespace();
        if (m_pPosition < m_pEnd && *m_pPosition == ']')
            return fail("value is missing after a comma");
    }
    m_Frames.back() &= std::uint8_t(~FirstPending);
    return true;
}

// Reads the string at the current position (which holds the opening quote). Strings without
// escapes are returned as a view into the document; others are decoded into Buffer.
bool TJsonPullReader::scanString(std::string_view& Value, std::string& Buffer)
{
    ++m_pPosition;
    const char* pStart = m_pPosition;
    // Escaped stays false until the first escape. Only then can the result be a view into the
    // document, with no copy.
    bool Escaped = false;
    Buffer.clear();
    while (true)
    {
        // Fast run over plain ASCII.
        while (m_pPosition < m_pEnd)
        {
            const unsigned char Char = static_cast<unsigned char>(*m_pPosition);
            // Bytes 0x00 to 0x1F are not stopped here, so raw control characters pass through as
            // part of the string.
            if (Char == '"' || Char == '\\' || Char >= 0x80)
                break;
            ++m_pPosition;
        }
        if (m_pPosition >= m_pEnd)
            return fail("unterminated string");
        const unsigned char Char = static_cast<unsigned char>(*m_pPosition);
        if (Char == '"')
        {
            // Once an escape has been seen, the result lives in Buffer, so the plain run since the
            // last escape is appended before returning.
            if (Escaped)
            {
                Buffer.append(pStart, std::size_t(m_pPosition - pStart));
                Value = std::string_view(Buffer);
            }
            else
            {
                Value = std::string_view(pStart, std::size_t(m_pPosition - pStart));
            }
            ++m_pPosition;
            return true;
        }
        // A non-ASCII byte starts a multi-byte sequence, which is validated and stepped over
        // whole. This keeps both the view and the buffer valid UTF-8.
        if (Char >= 0x80)
        {
            const int Length = utf8SequenceLength(reinterpret_cast<const unsigned char*>(m_pPosition),
                                                  reinterpret_cast<const unsigned char*>(m_pEnd));
            if (Length == 0)
                return fail("invalid UTF8 string");
            m_pPosition += Length;
            continue;
        }
        // An escape sequence: flush what came before it and decode it.
        Escaped = true;
        Buffer.append(pStart, std::size_t(m_pPosition - pStart));
        ++m_pPosition;
        if (m_pPosition >= m_pEnd)
            return fail("unterminated string");
        const char Code = *m_pPosition++;
        switch (Code)
        {
        case '"':
        case '\\':
        case '/':
            Buffer.push_back(Code);
            break;
        case 'b':
            Buffer.push_back('\b');
            break;
        case 'f':
            Buffer.push_back('\f');
            break;
        case 'n':
            Buffer.push_back('\n');
            break;
        case 'r':
            Buffer.push_back('\r');
            break;
        case 't':
            Buffer.push_back('\t');
            break;
        case 'u':
        {
            // Reads exactly four hex digits and moves past them only on success.
            const auto ReadUnit = [this](std::uint32_t& Unit)
            {
                if (m_pEnd - m_pPosition < 4)
                    return false;
                Unit = 0;
                for (int i = 0; i < 4; ++i)
                {
                    const int Digit = hexValue(m_pPosition[i]);
                    if (Digit < 0)
                        return false;
                    Unit = Unit * 16 + std::uint32_t(Digit);
                }
                m_pPosition += 4;
                return true;
            };
            std::uint32_t Unit = 0;
            if (!ReadUnit(Unit))
                return fail("illegal escape sequence");
            if (Unit >= 0xD800 && Unit <= 0xDBFF && m_pEnd - m_pPosition >= 6 && m_pPosition[0] == '\\' &&
                m_pPosition[1] == 'u')
            {
                const char* pBeforeLow = m_pPosition;
                m_pPosition += 2;
                std::uint32_t Low = 0;
                if (ReadUnit(Low) && Low >= 0xDC00 && Low <= 0xDFFF)
                {
                    appendUtf8(Buffer, 0x10000 + ((Unit - 0xD800) << 10) + (Low - 0xDC00));
                    break;
                }
                // The second escape is not a low surrogate: rewind so it is decoded by itself on
                // the next pass, and the high one becomes U+FFFD below.
                m_pPosition = pBeforeLow;
            }
            // A lone surrogate cannot be represented in UTF-8; it becomes the replacement character.
            appendUtf8(Buffer, (Unit >= 0xD800 && Unit <= 0xDFFF) ? 0xFFFD : Unit);
            break;
        }
        default:
            // Steps back onto the escape character so the error offset points at it rather than
            // past it.
            m_pPosition -= 1;
            return fail("illegal escape sequence");
        }
        // The next plain run starts right after the escape.
        pStart = m_pPosition;
    }
}

// Decodes into m_StringBuffer, which is cleared first, so a view from an earlier readUtf8 is no
// longer valid after a skip.
bool TJsonPullReader::skipString()
{
    std::string_view Ignored;
    return scanString(Ignored, m_StringBuffer);
}

bool TJsonPullReader::readUtf8(std::string_view& Value)
{
    if (peekType() != EValueType::String)
        return fail("illegal value");
    return scanString(Value, m_StringBuffer);
}

bool TJsonPullReader::readString(QString& Value)
{
    std::string_view Utf8;
    if (!readUtf8(Utf8))
        return false;
    Value = QString::fromUtf8(Utf8.data(), int(Utf8.size()));
    return true;
}

// Scans the RFC 8259 number grammar by hand: an optional minus, then either a single 0 or digits
// not starting with 0, then an optional fraction and an optional exponent, each needing at least
// one digit. While scanning the integer part it accumulates the value and notes when it would pass
// 2^64 - 1.
bool TJsonPullReader::readNumber(TJsonNumber& Value)
{
    if (peekType() != EValueType::Number)
        return fail("illegal value");
    const char* pStart = m_pPosition;
    const char* p = m_pPosition;
    if (*p == '-')
        ++p;
    if (p >= m_pEnd || !isDigit(*p))
        return fail("illegal number");
    // Plain means no minus, fraction or exponent; only such numbers can get m_IsUnsignedInteger.
    bool Plain = *pStart != '-';
    quint64 Integer = 0;
    bool Overflow = false;
    // A leading zero ends the integer part. In "012" only "0" is the number, and the "1" is left
    // for the next call to refuse.
    if (*p == '0')
    {
        ++p;
    }
    else
    {
        for (; p < m_pEnd && isDigit(*p); ++p)
        {
            const quint64 Digit = quint64(*p - '0');
            // Integer * 10 + Digit fits in 64 bits only while Integer <= (2^64 - 1 - Digit) / 10.
            // Past that the value wraps, but Overflow keeps it from being reported as exact.
            if (Integer > (~quint64(0) - Digit) / 10)
                Overflow = true;
            Integer = Integer * 10 + Digit;
        }
    }
    if (p < m_pEnd && *p == '.')
    {
        Plain = false;
        ++p;
        if (p >= m_pEnd || !isDigit(*p))
            return fail("illegal number");
        while (p < m_pEnd && isDigit(*p))
            ++p;
    }
    if (p < m_pEnd && (*p == 'e' || *p == 'E'))
    {
        Plain = false;
        ++p;
        if (p < m_pEnd && (*p == '+' || *p == '-'))
            ++p;
        if (p >= m_pEnd || !isDigit(*p))
            return fail("illegal number");
        while (p < m_pEnd && isDigit(*p))
            ++p;
    }
    Value.m_Text = std::string_view(pStart, std::size_t(p - pStart));
    Value.m_IsUnsignedInteger = Plain && !Overflow;
    Value.m_UnsignedValue = Value.m_IsUnsignedInteger ? Integer : 0;
    // Integers up to 2^53 convert to double exactly, so from_chars is skipped for them. Everything
    // else, such as "-3", "1.5", "1e2" or an overflowing integer, is parsed from the text. A value
    // outside the double range makes from_chars report an error, and the number is refused.
    if (Value.m_IsUnsignedInteger && Integer <= (quint64(1) << 53))
    {
        Value.m_Value = double(Integer);
    }
    else
    {
        const auto Result = std::from_chars(pStart, p, Value.m_Value);
        if (Result.ec != std::errc() || Result.ptr != p)
            return fail("illegal number");
    }
    // The position moves only after the whole number has been accepted.
    m_pPosition = p;
    return true;
}

bool TJsonPullReader::readLiteral(const char* pLiteral, std::size_t Length)
{
    if (std::size_t(m_pEnd - m_pPosition) < Length || std::memcmp(m_pPosition, pLiteral, Length) != 0)
        return fail("illegal value");
    m_pPosition += Length;
    return true;
}

bool TJsonPullReader::readBoolean(bool& Value)
{
    if (peekType() != EValueType::Boolean)
        return fail("illegal value");
    // The first letter decides the value; readLiteral then requires the whole word to match.
    Value = *m_pPosition == 't';
    return Value ? readLiteral("true", 4) : readLiteral("false", 5);
}

bool TJsonPullReader::readNull()
{
    if (peekType() != EValueType::Null)
        return fail("illegal value");
    return readLiteral("null", 4);
}

// Skips one value of any kind without recursion. Containers are opened with pushFrame and closed
// through nextMember and nextElement, reusing their handling of keys and separators. BaseDepth is
// the depth at the start, and the loop ends once every container it opened is closed. For [1,{}]
// it pushes the array and reads 1. It then finds the comma and pushes the object, whose nextMember
// pops it at "}". Finally nextElement pops the array at "]".
bool TJsonPullReader::skipValue()
{
    const std::size_t BaseDepth = m_Frames.size();
    do
    {
        TJsonNumber Number;
        bool Boolean = false;
        bool Ok = false;
        switch (peekType())
        {
        case EValueType::Object:
            Ok = pushFrame(true);
            break;
        case EValueType::Array:
            Ok = pushFrame(false);
            break;
        case EValueType::String:
            Ok = skipString();
            break;
        case EValueType::Number:
            Ok = readNumber(Number);
            break;
        case EValueType::Boolean:
            Ok = readBoolean(Boolean);
            break;
        case EValueType::Null:
            Ok = readNull();
            break;
        case EValueType::Invalid:
            break;
        }
        if (!Ok)
            return false;
        // Close every container that has ended; stop at the first one with another value.
        while (m_Frames.size() > BaseDepth)
        {
            std::string_view Key;
            const bool More = (m_Frames.back() & ObjectFrame) ? nextMember(Key) : nextElement();
            if (hasError())
                return false;
            if (More)
                break;
        }
    } while (m_Frames.size() > BaseDepth);
    return true;
}

// Called after the top-level value. Any container still open, or any non-white-space byte left,
// makes the document invalid.
bool TJsonPullReader::finish()
{
    if (hasError())
        return false;
    if (!m_Frames.empty())
        return fail("unterminated object");
    skipWhitespace();
    if (m_pPosition != m_pEnd)
        return fail("garbage at the end of the document");
    return true;
}

} // namespace orvik::launcher
