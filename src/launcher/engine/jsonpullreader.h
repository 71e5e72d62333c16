#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::launcher
{

// One JSON number as written in the document.
struct TJsonNumber
{
    std::string_view m_Text; // the number's characters, valid while the document lives
    double m_Value = 0;
    bool m_IsUnsignedInteger = false; // only digits, and the value fits in 64 bits
    quint64 m_UnsignedValue = 0;      // exact value when m_IsUnsignedInteger
};

// A forward-only JSON reader over a document held in memory. Package documents list hundreds of
// thousands of entries; building a QJsonDocument of them first costs more time and memory than
// reading the entries straight into their final form, so the package reader pulls values one by
// one and skips everything it does not know.
//
// It accepts exactly RFC 8259 JSON with an object or array at the top (as QJsonDocument does,
// including a leading UTF-8 byte order mark and raw control characters inside strings), refuses
// invalid UTF-8, numbers out of the double range and nesting deeper than MaxDepth, and never
// recurses, so no input can exhaust the stack. Where QJsonDocument is lenient beyond RFC 8259
// ("1.", ".5", unknown escapes such as "\x") it is strict; no JSON library writes those. After the first
// error every call returns false and the error stays as it was.
class TJsonPullReader
{
public:
    enum class EValueType
    {
        Object,
        Array,
        String,
        Number,
        Boolean,
        Null,
        Invalid
    };

    static constexpr int MaxDepth = 1024;

    explicit TJsonPullReader(const QByteArray& Document);

    // Type of the value at the current position; Invalid sets the error "illegal value".
    EValueType peekType();

    bool enterObject();
    // Moves to the next member of the current object; false when the object has ended (it is
    // then left) or on an error. The key stays valid until the next read.
    bool nextMember(std::string_view& Key);
    bool enterArray();
    // Moves to the next element of the current array; false at its end (it is then left) or on
    // an error.
    bool nextElement();

    bool readString(QString& Value);
    // The decoded string as UTF-8; valid until the next read.
    bool readUtf8(std::string_view& Value);
    bool readNumber(TJsonNumber& Value);
    bool readBoolean(bool& Value);
    bool readNull();
    bool skipValue();

    // After the top-level value: only white space may follow.
    bool finish();

    bool hasError() const { return !m_Error.isEmpty(); }
    QString errorText() const;

private:
    void skipWhitespace();
    bool fail(const char* pMessage);
    bool pushFrame(bool IsObject);
    bool scanString(std::string_view& Value, std::string& Buffer);
    bool skipString();
    bool readLiteral(const char* pLiteral, std::size_t Length);

    QByteArray m_Document; // keeps the bytes alive while we point into them
    const char* m_pBegin;
    const char* m_pPosition;
    const char* m_pEnd;
    // One entry per open container: bit 0 set for an object, bit 1 set until its first member.
    std::vector<std::uint8_t> m_Frames;
    std::string m_KeyBuffer;
    std::string m_StringBuffer;
    QString m_Error;
    qint64 m_ErrorOffset = 0;
};

} // namespace orvik::launcher
