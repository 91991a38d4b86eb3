#include "core/stored_listing.h"

#include <array>
#include <charconv>
#include <cstring>
#include <new>
#include <string>

#include "core/ascii.h"
#include "core/json_write.h"
#include "core/text.h"

namespace vnl {
namespace {

enum class Kind { text, real, integer };

// The members in the order of the JSON form, each with the text before its value.
struct Layout {
  std::string_view before;
  Kind kind;
};

constexpr std::array<Layout, 20> kLayout = {{
    {"{\"key\":", Kind::text},     {",\"source\":", Kind::text},   {",\"country\":", Kind::text},
    {",\"name\":", Kind::text},    {",\"category\":", Kind::text}, {",\"street\":", Kind::text},
    {",\"zip\":", Kind::text},     {",\"city\":", Kind::text},     {",\"district\":", Kind::text},
    {",\"region\":", Kind::text},  {",\"phone\":", Kind::text},    {",\"email\":", Kind::text},
    {",\"website\":", Kind::text}, {",\"rating\":", Kind::real},   {",\"reviews\":", Kind::integer},
    {",\"lat\":", Kind::real},     {",\"lon\":", Kind::real},      {",\"url\":", Kind::text},
    {",\"keyword\":", Kind::text}, {",\"location\":", Kind::text},
}};

// The text members of a view, in the same order as in kLayout.
constexpr std::array<std::string_view BusinessView::*, 16> kViewTexts = {
    &BusinessView::key,      &BusinessView::source, &BusinessView::country, &BusinessView::name,
    &BusinessView::category, &BusinessView::street, &BusinessView::zip,     &BusinessView::city,
    &BusinessView::district, &BusinessView::region, &BusinessView::phone,   &BusinessView::email,
    &BusinessView::website,  &BusinessView::url,    &BusinessView::keyword, &BusinessView::location,
};

// Bytes that stand for themselves inside a JSON text of ours: printable ASCII except the quote,
// the backslash and the three characters that are always escaped for HTML.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

// The program writes hexadecimal digits in lower case only.
int lowerHexDigit(char c) { return c >= 'A' && c <= 'F' ? -1 : hexDigitValue(c); }

// Whether \uXXXX is how the program escapes cp: control characters without a short escape, the
// HTML characters, the two JavaScript line ends, and U+FFFD for bytes that were not UTF-8.
bool escapedAsU(unsigned cp) {
  if (cp < 0x20) return cp != '\b' && cp != '\t' && cp != '\n' && cp != '\f' && cp != '\r';
  return cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029 || cp == 0xFFFD;
}

// Decodes the inside of a JSON text of ours (escapes already checked) into out; returns the end.
char* decode(std::string_view raw, char* out) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c != '\\') {
      *out++ = c;
      continue;
    }
    char e = raw[++i];
    switch (e) {
      case 'b':
        *out++ = '\b';
        break;
      case 'f':
        *out++ = '\f';
        break;
      case 'n':
        *out++ = '\n';
        break;
      case 'r':
        *out++ = '\r';
        break;
      case 't':
        *out++ = '\t';
        break;
      case 'u': {
        unsigned cp = 0;
        for (size_t k = 1; k <= 4; ++k) cp = cp * 16 + static_cast<unsigned>(hexDigitValue(raw[i + k]));
        out = writeUTF8(out, cp);
        i += 4;
        break;
      }
      default:
        *out++ = e;  // '"' and '\\'
    }
  }
  return out;
}

using Read = StoredListing::Read;

// Reads a JSON text of ours starting after its opening quote at in[p]; on ok, p is past the
// closing quote and escaped tells whether it holds an escape.
Read readText(std::string_view in, size_t& p, bool& escaped) {
  const size_t n = in.size();
  while (p < n) {
    const auto c = static_cast<unsigned char>(in[p]);
    if (kPlain[c]) {
      ++p;
      continue;
    }
    if (c == '"') {
      ++p;
      return Read::ok;
    }
    if (c == '\\') {
      escaped = true;
      if (p + 1 >= n) return Read::needMore;
      switch (in[p + 1]) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p += 2;
          continue;
        case 'u': {
          if (p + 6 > n) return Read::needMore;
          unsigned cp = 0;
          for (size_t k = 2; k < 6; ++k) {
            int d = lowerHexDigit(in[p + k]);
            if (d < 0) return Read::other;
            cp = cp * 16 + static_cast<unsigned>(d);
          }
          if (!escapedAsU(cp)) return Read::other;
          p += 6;
          continue;
        }
        default:
          return Read::other;
      }
    }
    if (c < 0x80) return Read::other;  // a control character or an HTML character left bare
    size_t len = utf8SequenceLength(in, p);
    if (len == 0) return n - p < 4 ? Read::needMore : Read::other;
    // U+2028 and U+2029 are always escaped.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(in[p + 1]) == 0x80 &&
        (static_cast<unsigned char>(in[p + 2]) & 0xFE) == 0xA8)
      return Read::other;
    p += len;
  }
  return Read::needMore;
}

// Reads a number up to the next member; ok only when it is written as the program writes it.
template <class T>
Read readNumber(std::string_view in, size_t& p, T& v) {
  const size_t start = p;
  while (p < in.size() && in[p] != ',' && in[p] != '}') ++p;
  if (p == in.size()) return Read::needMore;
  const char* first = in.data() + start;
  const char* last = in.data() + p;
  if (first == last || *first == '+') return Read::other;
  auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || end != last) return Read::other;
  std::string_view written(first, static_cast<size_t>(last - first));
  if constexpr (std::is_same_v<T, double>) {
    char buf[64];
    if (jsonFloatText(v, buf) != written) return Read::other;
  } else {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (std::string_view(buf, static_cast<size_t>(r.ptr - buf)) != written) return Read::other;
  }
  return Read::ok;
}

}  // namespace

ListingRef::ListingRef(const ListingRef& other) noexcept : p_(other.p_) {
  if (p_ != nullptr) p_->refs_.fetch_add(1, std::memory_order_relaxed);
}

ListingRef::~ListingRef() {
  if (p_ != nullptr && p_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    p_->~StoredListing();
    ::operator delete(static_cast<void*>(p_));
  }
}

StoredListing* StoredListing::allocate(size_t jsonSize, size_t extra) {
  const bool wide = jsonSize + extra > 0xFFFF;
  size_t capacity = jsonSize + extra;
  if (wide) capacity = (capacity + alignof(Span) - 1) / alignof(Span) * alignof(Span) + sizeof(Span) * kTexts;
  void* block = ::operator new(sizeof(StoredListing) + capacity);
  auto* s = new (block) StoredListing();
  s->jsonSize_ = static_cast<uint32_t>(jsonSize);
  s->capacity_ = static_cast<uint32_t>(capacity);
  s->wide_ = wide;
  return s;
}

void StoredListing::finish(const Span (&raw)[kTexts], uint32_t escaped) {
  Span spans[kTexts];
  char* extra = bytes() + jsonSize_;
  for (size_t i = 0; i < kTexts; ++i) {
    spans[i] = raw[i];
    if ((escaped & (1u << i)) == 0) continue;
    char* end = decode(std::string_view(bytes() + raw[i].at, raw[i].size), extra);
    spans[i] = {static_cast<uint32_t>(extra - bytes()), static_cast<uint32_t>(end - extra)};
    extra = end;
  }
  if (wide_) {
    std::memcpy(bytes() + capacity_ - sizeof spans, spans, sizeof spans);
    return;
  }
  for (size_t i = 0; i < kTexts; ++i) {
    at_[i] = static_cast<uint16_t>(spans[i].at);
    size_[i] = static_cast<uint16_t>(spans[i].size);
  }
}

std::string_view StoredListing::text(size_t i) const {
  if (!wide_) return {bytes() + at_[i], size_[i]};
  Span s;
  std::memcpy(&s, bytes() + capacity_ - sizeof(Span) * (kTexts - i), sizeof s);
  return {bytes() + s.at, s.size};
}

BusinessView StoredListing::view() const {
  BusinessView v;
  for (size_t i = 0; i < kTexts; ++i) v.*kViewTexts[i] = text(i);
  v.rating = rating_;
  v.reviews = reviews_;
  v.lat = lat_;
  v.lon = lon_;
  return v;
}

ListingRef StoredListing::make(const Business& b) {
  const BusinessView v(b);
  std::string json;
  Span raw[kTexts];
  uint32_t escaped = 0;
  size_t extra = 0;
  size_t t = 0;
  double Business::*const reals[] = {&Business::rating, &Business::lat, &Business::lon};
  size_t r = 0;
  for (const Layout& m : kLayout) {
    json += m.before;
    switch (m.kind) {
      case Kind::text: {
        const std::string_view value = v.*kViewTexts[t];
        const size_t at = json.size() + 1;
        appendJSONString(json, value);
        raw[t] = {static_cast<uint32_t>(at), static_cast<uint32_t>(json.size() - 1 - at)};
        if (std::string_view(json).substr(at, raw[t].size) != value) {
          escaped |= 1u << t;
          extra += raw[t].size;
        }
        ++t;
        break;
      }
      case Kind::real:
        appendJSONFloat(json, b.*reals[r++]);
        break;
      case Kind::integer:
        json += std::to_string(b.reviews);
        break;
    }
  }
  json += '}';
  StoredListing* s = allocate(json.size(), extra);
  std::memcpy(s->bytes(), json.data(), json.size());
  s->finish(raw, escaped);
  s->rating_ = b.rating;
  s->reviews_ = b.reviews;
  s->lat_ = b.lat;
  s->lon_ = b.lon;
  return ListingRef(s);
}

StoredListing::Read StoredListing::read(std::string_view in, size_t& used, ListingRef& out) {
  Span raw[kTexts];
  uint32_t escaped = 0;
  size_t extra = 0;
  double reals[3] = {};
  int64_t reviews = 0;
  size_t t = 0, r = 0;
  size_t p = 0;
  for (const Layout& m : kLayout) {
    const size_t room = in.size() - p;
    if (room < m.before.size() + 1) {
      return in.substr(p) == m.before.substr(0, room) ? Read::needMore : Read::other;
    }
    if (in.substr(p, m.before.size()) != m.before) return Read::other;
    p += m.before.size();
    Read got;
    switch (m.kind) {
      case Kind::text: {
        if (in[p] != '"') return Read::other;
        const size_t at = ++p;
        bool esc = false;
        got = readText(in, p, esc);
        if (got != Read::ok) return got;
        raw[t] = {static_cast<uint32_t>(at), static_cast<uint32_t>(p - 1 - at)};
        if (esc) {
          escaped |= 1u << t;
          extra += raw[t].size;
        }
        ++t;
        break;
      }
      case Kind::real:
        got = readNumber(in, p, reals[r++]);
        if (got != Read::ok) return got;
        break;
      case Kind::integer:
        got = readNumber(in, p, reviews);
        if (got != Read::ok) return got;
        break;
    }
  }
  if (p >= in.size()) return Read::needMore;
  if (in[p] != '}') return Read::other;
  used = p + 1;
  if (used > 0xFFFFFFF0u) return Read::other;  // far beyond any listing; the general reader decides
  StoredListing* s = allocate(used, extra);
  std::memcpy(s->bytes(), in.data(), used);
  s->finish(raw, escaped);
  s->rating_ = reals[0];
  s->lat_ = reals[1];
  s->lon_ = reals[2];
  s->reviews_ = reviews;
  out = ListingRef(s);
  return Read::ok;
}

}  // namespace vnl
