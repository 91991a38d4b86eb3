// Listings as the result store keeps them: the JSON form that the results file and the state feed
// carry, made once, with every member readable in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/business.h"

namespace vnl {

class StoredListing;

// A shared handle to an immutable stored listing. Copies only count references, so a snapshot of
// the whole store is cheap and keeps its listings alive however the store changes afterwards.
class ListingRef {
 public:
  ListingRef() = default;
  ListingRef(const ListingRef& other) noexcept;
  ListingRef(ListingRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ListingRef& operator=(ListingRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ListingRef();

  const StoredListing* operator->() const { return p_; }
  const StoredListing& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  friend class StoredListing;
  explicit ListingRef(StoredListing* p) : p_(p) {}
  StoredListing* p_ = nullptr;
};

// One listing in a single block: its JSON form (appendBusinessJSON, byte for byte), where each
// text member's value lies in it, the four numbers, and after the JSON the decoded text of the few
// members whose JSON holds escapes. Members read as the JSON reads back: text that was not valid
// UTF-8 reads with U+FFFD where the JSON has it.
class StoredListing {
 public:
  static ListingRef make(const Business& b);

  // Reads one listing from the start of in, which must be exactly the form make() writes: every
  // member in order, no white space, texts escaped as the program escapes them, numbers in their
  // shortest form. Anything else is `other` (the caller reads such a file with a general JSON
  // reader). `needMore`: in ends inside the listing. On `ok`, used is the listing's length.
  enum class Read { ok, needMore, other };
  static Read read(std::string_view in, size_t& used, ListingRef& out);

  std::string_view json() const { return {bytes(), jsonSize_}; }
  BusinessView view() const;
  Business business() const { return view().toBusiness(); }
  std::string_view key() const { return text(0); }
  std::string_view phone() const { return text(kPhone); }

  StoredListing(const StoredListing&) = delete;
  StoredListing& operator=(const StoredListing&) = delete;

 private:
  friend class ListingRef;
  static constexpr size_t kTexts = 16;  // text members, in JSON order
  static constexpr size_t kPhone = 10;
  struct Span {
    uint32_t at, size;
  };

  StoredListing() = default;
  ~StoredListing() = default;
  // A block for json of jsonSize and decoded texts of up to extra bytes; spans are set later.
  static StoredListing* allocate(size_t jsonSize, size_t extra);
  // Sets the spans: texts whose JSON holds an escape (escaped) are decoded after the JSON.
  void finish(const Span (&raw)[kTexts], uint32_t escaped);
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  std::string_view text(size_t i) const;

  mutable std::atomic<uint32_t> refs_{1};
  uint32_t jsonSize_ = 0;
  uint32_t capacity_ = 0;  // bytes after the header: JSON, decoded texts, wide spans
  bool wide_ = false;      // spans beyond 16 bits sit at the end of the block
  uint16_t at_[kTexts] = {}, size_[kTexts] = {};
  double rating_ = 0, lat_ = 0, lon_ = 0;
  int64_t reviews_ = 0;
};

}  // namespace vnl
