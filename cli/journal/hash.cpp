#include "cli/journal/hash.h"

// Header-only use of Debian's xxHash, in this one translation unit.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

namespace kovrin::cli::journal {

struct Hash128::State {
  XXH3_state_t xxh;
};

Hash128::Hash128(std::uint64_t seed) : state_(std::make_unique<State>()) {
  XXH3_INITSTATE(&state_->xxh);
  XXH3_128bits_reset_withSeed(&state_->xxh, seed);
}

Hash128::~Hash128() = default;

Hash128::Hash128(const Hash128& other) : state_(std::make_unique<State>()) {
  XXH3_copyState(&state_->xxh, &other.state_->xxh);
}

Hash128::Hash128(Hash128&& other) noexcept = default;

void Hash128::Update(const void* data, std::size_t size) { XXH3_128bits_update(&state_->xxh, data, size); }

Digest Hash128::Final() const {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state_->xxh));
  Digest digest;
  std::memcpy(digest.data(), canonical.digest, digest.size());
  return digest;
}

}  // namespace kovrin::cli::journal
