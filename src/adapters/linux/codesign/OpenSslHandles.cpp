#include "adapters/linux/codesign/OpenSslHandles.h"

#include <climits>

#include <openssl/err.h>

namespace norv {

// Out of line: a handle type whose deleter names an inline function would be hidden wherever
// inline functions are (the sanitized build), and so would every type that holds one.
void freeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
void freeX509StackOnly(STACK_OF(X509) * stack) { sk_X509_free(stack); }

BioPointer memoryBio(ByteView bytes) {
    // Sizes beyond int are refused by the seal readers long before this point.
    return BioPointer(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

Bytes bioContents(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || data == nullptr) return {};
    return Bytes(data, data + length);
}

X509Pointer sharedCertificate(X509* certificate) {
    if (certificate != nullptr) X509_up_ref(certificate);
    return X509Pointer(certificate);
}

std::string takeOpenSslError(const std::string& fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace norv
