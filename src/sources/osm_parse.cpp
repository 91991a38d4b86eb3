#include "sources/osm_parse.h"

#include <re2/re2.h>

#include <array>
#include <deque>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/ascii.h"
#include "core/json_limits.h"
#include "core/text.h"
#include "sources/kit.h"

namespace vnl {
namespace {

using json = nlohmann::json;

// The tags a listing is made of. Every other tag of an element is read and dropped.
enum Tag : uint8_t {
  kName,
  kStreet,
  kPlace,
  kHouseNumber,
  kPostcode,
  kCity,
  kTown,
  kVillage,
  kMunicipality,
  kSuburb,
  kDistrict,
  kState,
  kProvince,
  kCountry,
  kPhone,
  kContactPhone,
  kContactMobile,
  kMobile,
  kEmail,
  kContactEmail,
  kWebsite,
  kContactWebsite,
  kUrl,
  kTagCount,
  kOtherTag = kTagCount,
};

Tag tagOf(std::string_view key) {
  static const std::unordered_map<std::string_view, Tag> kTags = {
      {"name", kName},
      {"addr:street", kStreet},
      {"addr:place", kPlace},
      {"addr:housenumber", kHouseNumber},
      {"addr:postcode", kPostcode},
      {"addr:city", kCity},
      {"addr:town", kTown},
      {"addr:village", kVillage},
      {"addr:municipality", kMunicipality},
      {"addr:suburb", kSuburb},
      {"addr:district", kDistrict},
      {"addr:state", kState},
      {"addr:province", kProvince},
      {"addr:country", kCountry},
      {"phone", kPhone},
      {"contact:phone", kContactPhone},
      {"contact:mobile", kContactMobile},
      {"mobile", kMobile},
      {"email", kEmail},
      {"contact:email", kContactEmail},
      {"website", kWebsite},
      {"contact:website", kContactWebsite},
      {"url", kUrl},
  };
  auto it = kTags.find(key);
  return it == kTags.end() ? kOtherTag : it->second;
}

// The tags of one element that matter, by Tag; an absent tag is empty (as is a null value).
using ElementTags = std::array<std::string, kTagCount>;

// The first of a list of tags: the first whose value, trimmed, is not empty. A value with a ";"
// after its first character holds several values (phone=+49 30 1;+49 30 2): only the part before
// the first ";" counts, trimmed. A value that starts with ";" is kept whole. Empty text when none
// of the tags has a value.
std::string firstTag(const ElementTags& tags, std::initializer_list<Tag> list) {
  for (Tag t : list) {
    std::string_view v = trimSpace(tags[t]);
    if (v.empty()) continue;
    size_t semicolon = v.find(';');
    if (semicolon != std::string_view::npos && semicolon > 0) v = trimSpace(v.substr(0, semicolon));
    return std::string(v);
  }
  return {};
}

// One element as read from the reply.
struct Element {
  std::string type;
  int64_t id = 0;
  double lat = 0, lon = 0;
  bool hasCenter = false;
  double centerLat = 0, centerLon = 0;
  ElementTags tags;

  void reset() {
    type.clear();
    id = 0;
    lat = lon = centerLat = centerLon = 0;
    hasCenter = false;
    for (auto& t : tags) t.clear();
  }
};

// Reads the reply as a stream of JSON events, keeping only what makes a listing: a 10 MB reply
// never becomes a document tree, and each listing is built as soon as its element ends.
class ReplyReader final : public json::json_sax_t {
 public:
  ReplyReader(std::string_view country, std::string_view site, size_t budget)
      : country_(country), site_(site), budget_(budget) {
    source_ = asciiLower(country) + "_osm";
  }

  // A deque grows without moving what it holds: no moment with the listings twice over.
  std::deque<Business> records;
  std::string remark;
  size_t elementCount = 0;
  std::string error;  // why the body does not have the reply shape

  bool null() override { return scalar(Kind::kNull); }
  bool boolean(bool) override { return scalar(Kind::kBool); }
  bool number_integer(number_integer_t v) override {
    integer_ = v;
    integerOK_ = true;
    number_ = static_cast<double>(v);
    return scalar(Kind::kInteger);
  }
  bool number_unsigned(number_unsigned_t v) override {
    integerOK_ = v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    integer_ = integerOK_ ? static_cast<int64_t>(v) : 0;
    number_ = static_cast<double>(v);
    return scalar(Kind::kInteger);
  }
  bool number_float(number_float_t v, const string_t&) override {
    number_ = v;
    return scalar(Kind::kFloat);
  }
  bool string(string_t& v) override {
    text_ = &v;
    return scalar(Kind::kString);
  }
  bool binary(binary_t&) override { return scalar(Kind::kBool); }

  bool start_object(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    switch (where_) {
      case Where::kTop:
        where_ = Where::kReply;
        return true;
      case Where::kElements:
        ++elementCount;
        element_.reset();
        where_ = Where::kElement;
        return true;
      case Where::kElement:
        if (field_ == Field::kCenter) {
          element_.hasCenter = true;
          where_ = Where::kCenter;
          return true;
        }
        if (field_ == Field::kTags) {
          where_ = Where::kTags;
          return true;
        }
        break;
      default:
        break;
    }
    if (field_ == Field::kOther) return skip_ = 1, true;
    return mismatch("an object");
  }

  bool end_object() override {
    if (skip_ > 0) return --skip_, true;
    switch (where_) {
      case Where::kReply:
        where_ = Where::kDone;
        break;
      case Where::kElement:
        if (!finishElement()) return false;
        where_ = Where::kElements;
        break;
      case Where::kCenter:
      case Where::kTags:
        where_ = Where::kElement;
        break;
      default:
        break;
    }
    field_ = Field::kNone;
    return true;
  }

  bool start_array(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    if (where_ == Where::kReply && field_ == Field::kElements) {
      where_ = Where::kElements;
      return true;
    }
    if (where_ != Where::kTop && where_ != Where::kElements && field_ == Field::kOther)
      return skip_ = 1, true;
    return mismatch("a list");
  }

  bool end_array() override {
    if (skip_ > 0) return --skip_, true;
    if (where_ == Where::kElements) where_ = Where::kReply;
    field_ = Field::kNone;
    return true;
  }

  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    switch (where_) {
      case Where::kReply:
        field_ = k == "elements" ? Field::kElements : k == "remark" ? Field::kRemark : Field::kOther;
        break;
      case Where::kElement:
        field_ = k == "type"     ? Field::kType
                 : k == "id"     ? Field::kId
                 : k == "lat"    ? Field::kLat
                 : k == "lon"    ? Field::kLon
                 : k == "tags"   ? Field::kTags
                 : k == "center" ? Field::kCenter
                                 : Field::kOther;
        break;
      case Where::kCenter:
        field_ = k == "lat" ? Field::kCenterLat : k == "lon" ? Field::kCenterLon : Field::kOther;
        break;
      case Where::kTags:
        field_ = Field::kTag;
        tag_ = tagOf(k);
        tagKey_.assign(k);
        break;
      default:
        field_ = Field::kOther;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at ...": the bracketed id helps nobody.
    if (what.starts_with("[") && what.find("] ") != std::string_view::npos)
      what.remove_prefix(what.find("] ") + 2);
    error = std::string(what);
    return false;
  }

 private:
  enum class Where { kTop, kReply, kElements, kElement, kCenter, kTags, kDone };
  enum class Field {
    kNone,
    kRemark,
    kElements,
    kType,
    kId,
    kLat,
    kLon,
    kCenter,
    kTags,
    kCenterLat,
    kCenterLon,
    kTag,
    kOther
  };
  enum class Kind { kNull, kBool, kInteger, kFloat, kString };

  // One scalar value for the current field.
  bool scalar(Kind kind) {
    if (skip_ > 0) return true;
    if (where_ == Where::kTop) return mismatch(kindName(kind));
    if (where_ == Where::kElements) {  // a list entry that is not an object
      if (kind != Kind::kNull) return mismatch(kindName(kind));
      ++elementCount;
      return true;
    }
    Field f = field_;
    field_ = Field::kNone;
    if (f == Field::kOther) return true;
    if (kind == Kind::kNull) return true;  // a missing value
    switch (f) {
      case Field::kRemark:
        if (kind != Kind::kString) break;
        remark = *text_;
        return true;
      case Field::kType:
        if (kind != Kind::kString) break;
        element_.type = *text_;
        return true;
      case Field::kId:
        if (kind != Kind::kInteger || !integerOK_) break;
        element_.id = integer_;
        return true;
      case Field::kLat:
      case Field::kLon:
      case Field::kCenterLat:
      case Field::kCenterLon:
        if (kind != Kind::kInteger && kind != Kind::kFloat) break;
        (f == Field::kLat         ? element_.lat
         : f == Field::kLon       ? element_.lon
         : f == Field::kCenterLat ? element_.centerLat
                                  : element_.centerLon) = number_;
        return true;
      case Field::kTag:
        if (kind != Kind::kString) break;
        if (tag_ != kOtherTag) element_.tags[tag_] = *text_;  // keeps the slot's capacity
        return true;
      default:
        break;
    }
    return mismatch(kindName(kind), f);
  }

  static const char* kindName(Kind k) {
    switch (k) {
      case Kind::kNull:
        return "null";
      case Kind::kBool:
        return "a boolean";
      case Kind::kInteger:
        return "an integer";
      case Kind::kFloat:
        return "a fractional number";
      case Kind::kString:
        return "a text";
    }
    return "a value";
  }

  bool mismatch(const char* what, Field f) {
    field_ = f;
    return mismatch(what);
  }

  bool mismatch(const char* what) {
    std::string at;
    switch (where_) {
      case Where::kTop:
        at = "the reply";
        break;
      case Where::kReply:
        at = field_ == Field::kElements ? "\"elements\"" : "\"remark\"";
        break;
      case Where::kElements:
        at = "element " + std::to_string(elementCount + 1);
        break;
      default: {
        at = "element " + std::to_string(elementCount) + ": ";
        switch (field_) {
          case Field::kType:
            at += "\"type\"";
            break;
          case Field::kId:
            at += "\"id\"";
            break;
          case Field::kLat:
            at += "\"lat\"";
            break;
          case Field::kLon:
            at += "\"lon\"";
            break;
          case Field::kCenter:
            at += "\"center\"";
            break;
          case Field::kTags:
            at += "\"tags\"";
            break;
          case Field::kCenterLat:
            at += "\"center.lat\"";
            break;
          case Field::kCenterLon:
            at += "\"center.lon\"";
            break;
          case Field::kTag:
            at += "tag \"" + tagKey_ + "\"";
            break;
          default:
            at += "a member";
            break;
        }
      }
    }
    error = at + " is " + what + (where_ == Where::kTop ? ", not an object" : ", which does not fit");
    return false;
  }

  // Builds the element's listing; false when the listings read so far take more than the reply's
  // size allows (a real element spends more bytes on its tags than its listing takes).
  bool finishElement() {
    const ElementTags& t = element_.tags;
    std::string name = clean(t[kName]);
    if (name.empty()) return true;
    Business b;
    std::string id = std::to_string(element_.id);
    b.key.reserve(5 + element_.type.size() + id.size());
    b.key.append("osm:").append(element_.type).append("/").append(id);
    b.source = source_;
    b.country = country_;
    std::string country = firstTag(t, {kCountry});
    if (country.size() == 2 && isAsciiLetter(country[0]) && isAsciiLetter(country[1])) {
      b.country = {asciiUpper(country[0]), asciiUpper(country[1])};
    }
    b.name = std::move(name);
    b.street = std::string(trimSpace(firstTag(t, {kStreet, kPlace}) + " " + t[kHouseNumber]));
    b.zip = firstTag(t, {kPostcode});
    b.city = firstTag(t, {kCity, kTown, kVillage, kMunicipality});
    b.district = firstTag(t, {kSuburb, kDistrict});
    b.region = firstTag(t, {kState, kProvince});
    b.phone = firstTag(t, {kPhone, kContactPhone, kContactMobile, kMobile});
    b.email = firstTag(t, {kEmail, kContactEmail});
    b.website = firstTag(t, {kWebsite, kContactWebsite, kUrl});
    // The type is the reply's own text: whatever it holds, the address stays on the map site.
    std::string url;
    url.reserve(site_.size() + 2 + element_.type.size() + id.size());
    url.append(site_).append("/").append(element_.type).append("/").append(id);
    b.url = siteAddress(site_, url);
    b.lat = element_.hasCenter ? element_.centerLat : element_.lat;
    b.lon = element_.hasCenter ? element_.centerLon : element_.lon;
    used_ += listingBytes(b);
    if (used_ > budget_) {
      error = "the reply holds more listings than its size allows";
      return false;
    }
    records.push_back(std::move(b));
    return true;
  }

  // What a listing takes: the record and the texts that do not fit inside their string.
  static size_t listingBytes(const Business& b) {
    size_t bytes = sizeof(Business);
    for (const std::string* s :
         {&b.key, &b.source, &b.country, &b.name, &b.category, &b.street, &b.zip, &b.city, &b.district,
          &b.region, &b.phone, &b.email, &b.website, &b.url, &b.keyword, &b.location}) {
      if (s->capacity() > 15) bytes += s->capacity() + 1;
    }
    return bytes;
  }

  std::string_view country_;
  std::string_view site_;
  std::string source_;
  size_t budget_;
  size_t used_ = 0;

  Where where_ = Where::kTop;
  Field field_ = Field::kNone;
  int skip_ = 0;  // depth inside a value that is read and dropped
  Element element_;
  Tag tag_ = kOtherTag;
  std::string tagKey_;  // the current tag's key, for error messages

  // The last scalar value, read by scalar(). text_ is the parser's own buffer: copied, never kept.
  const std::string* text_ = nullptr;
  int64_t integer_ = 0;
  bool integerOK_ = false;  // integer_ holds the value (it fits 64 signed bits)
  double number_ = 0;
};

}  // namespace

Result<std::deque<Business>> parseOverpass(std::string_view body, std::string_view country,
                                           std::string_view site) {
  // The listings may take three times the reply plus 8 MiB: a real reply's listings take less than
  // twice its size, one of tiny repeated elements many times.
  ReplyReader reader(country, site, 3 * body.size() + (size_t{8} << 20));
  bool ok = false;
  try {
    ok = json::sax_parse(body.begin(), body.end(), &reader);
  } catch (const json::exception& ex) {
    return Error::failed(std::string("overpass: ") + ex.what());
  }
  if (!ok) return Error::failed("overpass: " + (reader.error.empty() ? "invalid reply" : reader.error));
  if (reader.elementCount == 0 && reader.remark.find("error") != std::string::npos) {
    return Error::failed("overpass: " + reader.remark);
  }
  return std::move(reader.records);
}

// Nesting a place search reply may have; a real one nests three levels.
constexpr int kMaxPlaceDepth = 100;

std::string placeReference(std::string_view body) {
  static const RE2 kDecimal(R"(-?\d+(\.\d+)?)");
  // Within the bounds of every reply: a list of tiny repeated values does not decode, like any
  // reply that does not, and gives no place.
  auto parsed = parseJSONWithin(body, kMaxPlaceDepth, jsonTreeBudget(body.size()));
  if (!parsed) return {};
  const json& places = *parsed;
  if (!places.is_array() || places.empty()) return {};
  // Every place must have the shape, as a reply that does not decode counts as no place.
  auto textOrNull = [](const json& o, const char* k) {
    return !o.contains(k) || o[k].is_string() || o[k].is_null();
  };
  for (const auto& p : places) {
    if (p.is_null()) continue;
    if (!p.is_object() || !textOrNull(p, "osm_type") || !textOrNull(p, "lat") || !textOrNull(p, "lon"))
      return {};
    if (p.contains("osm_id") && !p["osm_id"].is_null() &&
        !(p["osm_id"].is_number_integer() &&
          (!p["osm_id"].is_number_unsigned() ||
           p["osm_id"].get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))) {
      return {};
    }
  }
  const json& first = places[0];
  if (!first.is_object()) return {};
  auto text = [&first](const char* k) {
    auto it = first.find(k);
    return it == first.end() || it->is_null() ? std::string() : it->get<std::string>();
  };
  std::string type = text("osm_type");
  if (type == "way" || type == "relation") {
    auto it = first.find("osm_id");
    int64_t id = it == first.end() || it->is_null() ? 0 : it->get<int64_t>();
    int64_t base = type == "way" ? 2400000000 : 3600000000;
    // Element numbers are positive; anything else would name some unrelated area.
    if (id <= 0 || id > std::numeric_limits<int64_t>::max() - base) return {};
    return "area:" + std::to_string(base + id);
  }
  // The position goes into the query text as it came: it must be two plain decimal numbers.
  std::string lat = text("lat"), lon = text("lon");
  if (!RE2::FullMatch(lat, kDecimal) || !RE2::FullMatch(lon, kDecimal)) return {};
  return "around:" + lat + "," + lon;
}

}  // namespace vnl
