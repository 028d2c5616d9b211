#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <string>

#include "cli/journal/mac.h"

namespace kovrin::cli::journal {

namespace {

bool Ok(NTSTATUS status) { return status >= 0; }

[[noreturn]] void Refused(const char* what, NTSTATUS status) {
  throw MacError(std::string("HMAC-SHA-256 (CNG) cannot ") + what + ": status " +
                 std::to_string(static_cast<unsigned long>(status)));
}

// Opened once for the process: opening the provider is the expensive part.
BCRYPT_ALG_HANDLE Hmac() {
  static const BCRYPT_ALG_HANDLE hmac = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!Ok(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
      handle = nullptr;
    }
    return handle;
  }();
  return hmac;
}

}  // namespace

struct Mac::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

Mac::Mac(const Key& key) : state_(std::make_unique<State>()) {
  if (Hmac() == nullptr) Refused("be found", 0);
  // The hash object's memory is left to CNG (allowed since Windows 7).
  if (const NTSTATUS status = ::BCryptCreateHash(Hmac(), &state_->hash, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                                 static_cast<ULONG>(key.size()), 0);
      !Ok(status)) {
    state_->hash = nullptr;
    Refused("start", status);
  }
}

Mac::~Mac() = default;

void Mac::Update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    if (const NTSTATUS status = ::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0); !Ok(status)) {
      Refused("take data", status);
    }
    bytes += piece;
    size -= piece;
  }
}

MacTag Mac::Final() {
  MacTag tag{};
  if (const NTSTATUS status = ::BCryptFinishHash(state_->hash, tag.data(), static_cast<ULONG>(tag.size()), 0);
      !Ok(status)) {
    Refused("finish", status);
  }
  return tag;
}

bool RandomBytes(void* out, std::size_t size) {
  return Ok(
      ::BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool SameBytes(const unsigned char* a, const unsigned char* b, std::size_t size) {
  unsigned char differ = 0;
  for (std::size_t i = 0; i < size; ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  // volatile keeps the compiler from stopping early at the first difference.
  volatile unsigned char result = differ;
  return result == 0;
}

}  // namespace kovrin::cli::journal
