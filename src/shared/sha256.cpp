/*
 * Computes SHA-256 digests through OpenSSL's EVP interface. It works either incrementally, with
 * one digest context owned by each object, or in one call through the static hash. The constructor
 * allocates the context and starts a digest. addData feeds bytes, and result finalises the digest
 * and restarts the context so the object can hash again. Every libcrypto failure is raised as an
 * exception.
 */
#include "shared/sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

namespace shared
{

TSha256::TSha256() : m_pContext(EVP_MD_CTX_new())
{
    if (!m_pContext)
        throw std::bad_alloc();
    // Starts the digest so that addData can be called directly after construction.
    reset();
}

TSha256::~TSha256() { EVP_MD_CTX_free(m_pContext); }

void TSha256::reset()
{
    if (EVP_DigestInit_ex(m_pContext, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 initialisation failed");
}

void TSha256::addData(const char* pData, std::size_t Length)
{
    // Zero-length input never reaches libcrypto, so a null pointer with a length of 0 does
    // nothing.
    if (Length > 0 && EVP_DigestUpdate(m_pContext, pData, Length) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

QByteArray TSha256::result()
{
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int DigestLength = 0;
    if (EVP_DigestFinal_ex(m_pContext, Digest, &DigestLength) != 1)
        throw std::runtime_error("SHA-256 finalisation failed");
    reset();
    return QByteArray(reinterpret_cast<const char*>(Digest), static_cast<int>(DigestLength));
}

QByteArray TSha256::hash(const char* pData, std::size_t Length)
{
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int DigestLength = 0;
    if (EVP_Digest(pData, Length, Digest, &DigestLength, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return QByteArray(reinterpret_cast<const char*>(Digest), static_cast<int>(DigestLength));
}

} // namespace shared
