#pragma once
// HMAC-SHA-256, fed piece by piece, and the system's random bytes for the key it uses:
// what seals a journal so that undo acts only on journals this user wrote on this
// machine. The build picks the backend: OpenSSL's libcrypto on Linux
// (mac_openssl.cpp), the system's CNG on Windows (mac_cng.cpp).

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>

namespace kovrin::cli::journal {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kMacSize = 32;
using Key = std::array<unsigned char, kKeySize>;
using MacTag = std::array<unsigned char, kMacSize>;

// The library refused: out of memory, or a broken installation.
class MacError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Mac {
 public:
  // Raises MacError when the library cannot start one.
  explicit Mac(const Key& key);
  ~Mac();
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;

  void Update(const void* data, std::size_t size);
  // The tag of everything fed; feeding ends here.
  MacTag Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fills out from the system's random source; false when it cannot.
bool RandomBytes(void* out, std::size_t size);

// Compares in a time that does not depend on where the bytes differ.
bool SameBytes(const unsigned char* a, const unsigned char* b, std::size_t size);

}  // namespace kovrin::cli::journal
