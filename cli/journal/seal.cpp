#include "cli/journal/seal.h"

#include <cstring>

namespace kovrin::cli::journal {

namespace {

Seal FromDigest(const Digest& digest) {
  Seal seal;
  std::memcpy(seal.bytes.data(), digest.data(), digest.size());
  seal.size = digest.size();
  return seal;
}

Seal FromTag(const MacTag& tag) {
  Seal seal;
  seal.bytes = tag;
  seal.size = tag.size();
  return seal;
}

}  // namespace

void RecordSeal::Update(const void* data, std::size_t size) {
  if (mac_) {
    mac_->Update(data, size);
  } else {
    checksum_->Update(data, size);
  }
}

Seal RecordSeal::Final() { return mac_ ? FromTag(mac_->Final()) : FromDigest(checksum_->Final()); }

Sealer::Sealer(std::uint32_t version, const Key* key) : version_(version) {
  if (version_ != 1) {
    if (key == nullptr) throw MacError("a sealed journal needs the journal key");
    key_ = *key;
  }
}

Seal Sealer::SealHeader(const void* header, std::size_t size) {
  if (version_ == 1) {
    Hash128 hash;
    hash.Update(header, size);
    header_ = FromDigest(hash.Final());
  } else {
    Mac mac(key_);
    mac.Update(header, size);
    header_ = FromTag(mac.Final());
  }
  return header_;
}

RecordSeal Sealer::Begin() const {
  RecordSeal seal;
  if (version_ == 1) {
    std::uint64_t seed = 0;
    for (int i = 7; i >= 0; --i) seed = (seed << 8) | header_.bytes[static_cast<std::size_t>(i)];
    seal.checksum_.emplace(seed);
  } else {
    seal.mac_ = std::make_unique<Mac>(key_);
    seal.mac_->Update(header_.bytes.data(), header_.size);
  }
  return seal;
}

}  // namespace kovrin::cli::journal
