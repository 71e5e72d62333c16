#pragma once

#include <QByteArray>

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

namespace shared
{

// SHA-256 over libcrypto's EVP interface, which uses the processor's SHA extensions where they
// exist; QCryptographicHash is an order of magnitude slower. Every hash of the launcher goes here.
class TSha256
{
public:
    TSha256();
    ~TSha256();
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;

    void reset();
    void addData(const char* pData, std::size_t Length);
    void addData(const QByteArray& Data) { addData(Data.constData(), static_cast<std::size_t>(Data.size())); }
    // Raw 32-byte digest; the object is reset afterwards and can hash the next input.
    QByteArray result();

    static QByteArray hash(const char* pData, std::size_t Length);
    static QByteArray hash(const QByteArray& Data)
    {
        return hash(Data.constData(), static_cast<std::size_t>(Data.size()));
    }

    static constexpr int DigestLength = 32;

private:
    evp_md_ctx_st* m_pContext;
};

} // namespace shared
