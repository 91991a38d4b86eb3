#include "core/business.h"

#include <cmath>
#include <limits>

#include "core/json_write.h"

namespace vnl {
namespace {

void member(std::string& out, const char* name, const std::string& v) {
  out += name;
  appendJSONString(out, v);
}

}  // namespace

void appendBusinessJSON(std::string& out, const Business& b) {
  member(out, "{\"key\":", b.key);
  member(out, ",\"source\":", b.source);
  member(out, ",\"country\":", b.country);
  member(out, ",\"name\":", b.name);
  member(out, ",\"category\":", b.category);
  member(out, ",\"street\":", b.street);
  member(out, ",\"zip\":", b.zip);
  member(out, ",\"city\":", b.city);
  member(out, ",\"district\":", b.district);
  member(out, ",\"region\":", b.region);
  member(out, ",\"phone\":", b.phone);
  member(out, ",\"email\":", b.email);
  member(out, ",\"website\":", b.website);
  out += ",\"rating\":";
  appendJSONFloat(out, b.rating);
  out += ",\"reviews\":";
  out += std::to_string(b.reviews);
  out += ",\"lat\":";
  appendJSONFloat(out, b.lat);
  out += ",\"lon\":";
  appendJSONFloat(out, b.lon);
  member(out, ",\"url\":", b.url);
  member(out, ",\"keyword\":", b.keyword);
  member(out, ",\"location\":", b.location);
  out += '}';
}

BusinessView::BusinessView(const Business& b)
    : key(b.key),
      source(b.source),
      country(b.country),
      name(b.name),
      category(b.category),
      street(b.street),
      zip(b.zip),
      city(b.city),
      district(b.district),
      region(b.region),
      phone(b.phone),
      email(b.email),
      website(b.website),
      rating(b.rating),
      reviews(b.reviews),
      lat(b.lat),
      lon(b.lon),
      url(b.url),
      keyword(b.keyword),
      location(b.location) {}

Business BusinessView::toBusiness() const {
  Business b;
  b.key = key;
  b.source = source;
  b.country = country;
  b.name = name;
  b.category = category;
  b.street = street;
  b.zip = zip;
  b.city = city;
  b.district = district;
  b.region = region;
  b.phone = phone;
  b.email = email;
  b.website = website;
  b.rating = rating;
  b.reviews = reviews;
  b.lat = lat;
  b.lon = lon;
  b.url = url;
  b.keyword = keyword;
  b.location = location;
  return b;
}

std::string businessJSON(const Business& b) {
  std::string out;
  appendBusinessJSON(out, b);
  return out;
}

namespace {

// Fills listings straight from the parser's events: an array of flat objects whose members are
// texts and numbers. Unknown members are skipped, nested values only inside them.
//
// Depths: 1 inside the array, 2 inside a listing, 3 and more inside a member's value. With
// leftOut, an element that cannot be a listing is skipped to its end and counted, and a listing
// with a member of the wrong type is read to its end and counted instead of handed over; nothing
// of either is kept beyond the listing being read.
class BusinessArrayReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  BusinessArrayReader(const std::function<void(Business&&)>& each, size_t* leftOut)
      : each_(each), leftOut_(leftOut) {}
  std::string error;

  bool null() override {
    if (depth_ == 0 || skipping()) return true;  // null alone stands for no listings
    if (depth_ == 1) return notAListing();
    field_ = nullptr;  // null keeps the zero value
    number_ = Num::kNone;
    return true;
  }
  bool boolean(bool) override {
    if (skipping()) return true;
    if (depth_ < 2) return outsideAListing();
    return wrongType();
  }
  bool number_integer(number_integer_t v) override { return setNumber(v); }
  bool number_unsigned(number_unsigned_t v) override { return setNumber(v); }
  bool number_float(number_float_t v, const string_t&) override { return setNumber(v); }
  bool string(string_t& v) override {
    if (skipping()) return true;
    if (depth_ < 2) return outsideAListing();
    if (field_ == nullptr) return number_ == Num::kNone ? true : wrongType();
    *field_ = std::move(v);
    return true;
  }
  bool binary(binary_t&) override { return fail("unexpected binary value"); }
  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == 1) return fail("not a list of listings");
    if (depth_ == 2) {
      current_ = Business{};
      bad_ = false;
      return true;
    }
    return enterNested();
  }
  bool key(string_t& k) override {
    if (depth_ != 2) return true;
    select(k);
    return true;
  }
  bool end_object() override {
    if (skipFrom_ == depth_) skipFrom_ = 0;
    if (depth_ == 2) {
      if (bad_) {
        ++*leftOut_;
      } else {
        each_(std::move(current_));
      }
    }
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    if (depth_ == 1) return true;
    if (depth_ == 2) {
      if (!notAListing()) return false;
      skipFrom_ = depth_;  // the whole list goes, whatever it holds
      return true;
    }
    return enterNested();
  }
  bool end_array() override {
    if (skipFrom_ == depth_) skipFrom_ = 0;
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  bool fail(const char* why) {
    if (error.empty()) error = std::string("listings: ") + why;
    return false;
  }
  // A text, number or boolean alone (depth 0) or as an element of the array (depth 1).
  bool outsideAListing() { return depth_ == 0 ? fail("not a list of listings") : notAListing(); }
  // An element of the array that is not an object.
  bool notAListing() {
    if (leftOut_ == nullptr) return fail("not a list of listings");
    ++*leftOut_;
    return true;
  }
  // A value that its member cannot take: the listing does not read.
  bool wrongType() {
    if (leftOut_ == nullptr) return fail("a member has the wrong type");
    bad_ = true;
    return true;
  }
  // An object or array as a member's value: skipped inside an unknown member, wrong elsewhere.
  bool enterNested() {
    if (skipFrom_ != 0) return true;
    if (depth_ != 3 || !unknown_) {
      if (!wrongType()) return false;
    }
    skipFrom_ = depth_;
    return true;
  }
  // Inside an unknown member's value, or inside a value that is being skipped.
  bool skipping() const { return skipFrom_ != 0 || (depth_ == 2 && unknown_); }
  // The number is converted only here, once its member is known: a value the member's type
  // cannot hold becomes 0 for that member, and the listing stays.
  template <class T>
  bool setNumber(T v) {
    if (skipping()) return true;
    if (depth_ < 2) return outsideAListing();
    Business& b = current_;
    switch (number_) {
      case Num::kNone:
        return field_ == nullptr ? true : wrongType();
      case Num::kRating:
        b.rating = static_cast<double>(v);
        break;
      case Num::kReviews:
        b.reviews = toInt64(v);
        break;
      case Num::kLat:
        b.lat = static_cast<double>(v);
        break;
      case Num::kLon:
        b.lon = static_cast<double>(v);
        break;
    }
    return true;
  }
  static int64_t toInt64(int64_t v) { return v; }
  static int64_t toInt64(uint64_t v) {
    return v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(v) : 0;
  }
  // Truncates toward zero. Converting a float outside the int64 range (or NaN) is undefined
  // behaviour, so those are checked first; 2^63 itself is already out of range.
  static int64_t toInt64(double v) {
    constexpr double kLimit = 0x1p63;
    return std::isfinite(v) && v >= -kLimit && v < kLimit ? static_cast<int64_t>(v) : 0;
  }
  void select(const std::string& k) {
    Business& b = current_;
    field_ = nullptr;
    number_ = Num::kNone;
    unknown_ = false;
    struct Text {
      const char* name;
      std::string Business::*member;
    };
    static const Text kTexts[] = {
        {"key", &Business::key},           {"source", &Business::source},
        {"country", &Business::country},   {"name", &Business::name},
        {"category", &Business::category}, {"street", &Business::street},
        {"zip", &Business::zip},           {"city", &Business::city},
        {"district", &Business::district}, {"region", &Business::region},
        {"phone", &Business::phone},       {"email", &Business::email},
        {"website", &Business::website},   {"url", &Business::url},
        {"keyword", &Business::keyword},   {"location", &Business::location},
    };
    for (const auto& t : kTexts) {
      if (k == t.name) {
        field_ = &(b.*(t.member));
        return;
      }
    }
    if (k == "rating") {
      number_ = Num::kRating;
    } else if (k == "reviews") {
      number_ = Num::kReviews;
    } else if (k == "lat") {
      number_ = Num::kLat;
    } else if (k == "lon") {
      number_ = Num::kLon;
    } else {
      unknown_ = true;
    }
  }

  enum class Num { kNone, kRating, kReviews, kLat, kLon };
  const std::function<void(Business&&)>& each_;
  size_t* const leftOut_;  // null: a listing that does not read fails the whole reading
  Business current_;
  bool bad_ = false;  // the listing being read has a member of the wrong type
  int depth_ = 0;
  int skipFrom_ = 0;  // depth at which a skipped nested value began; 0 when not skipping
  bool unknown_ = false;
  std::string* field_ = nullptr;
  Num number_ = Num::kNone;
};

}  // namespace

Result<std::vector<Business>> parseBusinessArray(std::string_view json) {
  std::vector<Business> out;
  const std::function<void(Business &&)> each = [&out](Business&& b) { out.push_back(std::move(b)); };
  BusinessArrayReader reader(each, nullptr);
  bool ok = nlohmann::json::sax_parse(json, &reader);
  if (!ok) return Error::failed(reader.error.empty() ? "listings: malformed JSON" : reader.error);
  return out;
}

Status readBusinessArray(std::istream& in, const std::function<void(Business&&)>& each, size_t* leftOut) {
  BusinessArrayReader reader(each, leftOut);
  bool ok = nlohmann::json::sax_parse(in, &reader);
  if (!ok) return Error::failed(reader.error.empty() ? "listings: malformed JSON" : reader.error);
  return {};
}

}  // namespace vnl
