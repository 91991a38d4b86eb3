// Compact lookup of texts for the store's de-duplication at hundreds of thousands of listings:
// open addressing over 8-byte slots, each a 32-bit hash and a 32-bit reference to wherever the
// owner keeps the text, so an entry costs a few bytes instead of a node and a string.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vnl {

class TextIndex {
 public:
  // The reference added for text, or 0. textOf(ref) gives the text that a reference stands for;
  // an entry whose text has changed since it was added is simply no longer found.
  template <class TextOf>
  uint32_t find(std::string_view text, const TextOf& textOf) const {
    if (slots_.empty()) return 0;
    const uint32_t h = hashOf(text);
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.ref == 0) return 0;
      if (s.hash == h && textOf(s.ref) == text) return s.ref;
    }
  }
  // Adds ref (> 0) for text; the caller has checked that find() does not know it.
  void add(std::string_view text, uint32_t ref) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    place({hashOf(text), ref});
    ++used_;
  }
  void clear() {
    slots_ = {};
    used_ = 0;
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t ref = 0;  // 0: empty
  };
  static uint32_t hashOf(std::string_view text) {
    const uint64_t h = std::hash<std::string_view>{}(text);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  void place(Slot s) {
    const size_t mask = slots_.size() - 1;
    size_t i = s.hash & mask;
    while (slots_[i].ref != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
  void grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.ref != 0) place(s);
    }
  }

  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t used_ = 0;
};

// A set of short texts kept one after another in one buffer: each entry is its length (4 bytes)
// and its bytes. Texts are only ever added, until clear().
class TextSet {
 public:
  bool contains(std::string_view text) const {
    return index_.find(text, [this](uint32_t ref) { return textAt(ref); }) != 0;
  }
  // Adds text unless it is already there.
  void insert(std::string_view text) {
    if (contains(text)) return;
    const auto at = static_cast<uint32_t>(texts_.size());
    const auto size = static_cast<uint32_t>(text.size());
    texts_.append(reinterpret_cast<const char*>(&size), sizeof size);
    texts_.append(text);
    index_.add(text, at + 1);
  }
  void clear() {
    index_.clear();
    texts_ = std::string();
  }

 private:
  std::string_view textAt(uint32_t ref) const {
    uint32_t size;
    std::memcpy(&size, texts_.data() + ref - 1, sizeof size);
    return {texts_.data() + ref - 1 + sizeof size, size};
  }
  TextIndex index_;
  std::string texts_;
};

}  // namespace vnl
