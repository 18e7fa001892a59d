// An asset set built at run time from texts, for cases the fixture folder cannot show (a
// damaged stream, a table without a start page).
#pragma once

#include <brotli/encode.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/assets/embedded_assets.hpp"
#include "slot_index.hpp"

namespace qdrc::test {

class OwnedAssetSet {
 public:
  // `files`: key -> content; keys listed in `damaged` get a stream that does not decode.
  explicit OwnedAssetSet(const std::map<std::string, std::string>& files,
                         const std::vector<std::string>& damaged = {}) {
    for (const auto& [key, content] : files) {
      keys_.push_back(key);
      std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
      std::vector<std::uint8_t> stream(size);
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                            stream.data());
      stream.resize(size);
      if (std::find(damaged.begin(), damaged.end(), key) != damaged.end()) stream.assign(8, 0xff);
      streams_.push_back(std::move(stream));
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back({keys_[i], streams_[i], files.at(keys_[i]).size()});
    }
    index_ = *embed::build_slot_index(keys_);
  }

  shell::EmbeddedAssetSet set() const {
    shell::EmbeddedAssetSet set;
    set.assets.entries = entries_;
    set.assets.index = {index_.displacements, index_.slots, index_.seed};
    return set;
  }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> streams_;
  std::vector<shell::AssetEntry> entries_;
  embed::BuiltSlotIndex index_;
};

}  // namespace qdrc::test
