#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

#include "cli/journal/mac.h"

namespace kovrin::cli::journal {

namespace {

[[noreturn]] void Refused(const char* what) {
  const unsigned long error = ::ERR_get_error();
  char text[256] = "";
  if (error != 0) ::ERR_error_string_n(error, text, sizeof text);
  throw MacError(std::string("HMAC-SHA-256 (OpenSSL) cannot ") + what + (error != 0 ? ": " : "") + text);
}

// Fetched once: the lookup walks OpenSSL's provider tables.
EVP_MAC* Hmac() {
  static EVP_MAC* const hmac = ::EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  return hmac;
}

}  // namespace

struct Mac::State {
  EVP_MAC_CTX* context = nullptr;
  ~State() { ::EVP_MAC_CTX_free(context); }
};

Mac::Mac(const Key& key) : state_(std::make_unique<State>()) {
  if (Hmac() == nullptr) Refused("be found");
  state_->context = ::EVP_MAC_CTX_new(Hmac());
  if (state_->context == nullptr) Refused("start");
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (::EVP_MAC_init(state_->context, key.data(), key.size(), params) != 1) Refused("start");
}

Mac::~Mac() = default;

void Mac::Update(const void* data, std::size_t size) {
  if (size > 0 && ::EVP_MAC_update(state_->context, static_cast<const unsigned char*>(data), size) != 1) {
    Refused("take data");
  }
}

MacTag Mac::Final() {
  MacTag tag{};
  std::size_t length = 0;
  if (::EVP_MAC_final(state_->context, tag.data(), &length, tag.size()) != 1 || length != tag.size()) {
    Refused("finish");
  }
  return tag;
}

bool RandomBytes(void* out, std::size_t size) {
  return ::RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}

bool SameBytes(const unsigned char* a, const unsigned char* b, std::size_t size) {
  return ::CRYPTO_memcmp(a, b, size) == 0;
}

}  // namespace kovrin::cli::journal
