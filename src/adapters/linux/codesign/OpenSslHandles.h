// Owning pointers for the OpenSSL objects the code-signing adapter handles, so that every path
// out of a check frees them, and the text of the library's error queue.
#pragma once

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "foundation/Bytes.h"

namespace norv {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* object) const { Free(object); }
};

using BioPointer = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;
using X509Pointer = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using PrivateKeyPointer = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using CmsPointer = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509StorePointer = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE, X509_STORE_free>>;
using X509StoreContextPointer = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

void freeX509Stack(STACK_OF(X509) * stack);
using X509StackPointer = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), freeX509Stack>>;
// A stack whose certificates belong to someone else: only the stack is freed.
void freeX509StackOnly(STACK_OF(X509) * stack);
using BorrowedX509StackPointer = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), freeX509StackOnly>>;

// A read-only memory BIO over bytes that outlive it.
BioPointer memoryBio(ByteView bytes);
// The bytes written to a memory BIO.
Bytes bioContents(BIO* bio);
// Another reference to a certificate.
X509Pointer sharedCertificate(X509* certificate);

// The oldest entry of this thread's OpenSSL error queue as text (the queue is then emptied), or
// fallback when the queue is empty.
std::string takeOpenSslError(const std::string& fallback);

}  // namespace norv
