#include "core/business.h"

#include "core/json_write.h"

namespace vnl {
namespace {

void member(std::string& out, const char* name, const std::string& v) {
  out += name;
  appendJSONString(out, v);
}

template <class T>
Status readMember(const nlohmann::json& v, const char* name, T& field) {
  auto it = v.find(name);
  if (it == v.end() || it->is_null()) return {};
  bool fits;
  if constexpr (std::is_same_v<T, std::string>) {
    fits = it->is_string();
  } else {
    fits = it->is_number();
  }
  if (!fits) return Error::failed(std::string("business: member \"") + name + "\" has the wrong type");
  field = it->get<T>();
  return {};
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

std::string businessJSON(const Business& b) {
  std::string out;
  appendBusinessJSON(out, b);
  return out;
}

Result<Business> businessFromJSON(const nlohmann::json& v) {
  if (!v.is_object()) return Error::failed("business: not an object");
  Business b;
  for (Status s : {readMember(v, "key", b.key),           readMember(v, "source", b.source),
                   readMember(v, "country", b.country),   readMember(v, "name", b.name),
                   readMember(v, "category", b.category), readMember(v, "street", b.street),
                   readMember(v, "zip", b.zip),           readMember(v, "city", b.city),
                   readMember(v, "district", b.district), readMember(v, "region", b.region),
                   readMember(v, "phone", b.phone),       readMember(v, "email", b.email),
                   readMember(v, "website", b.website),   readMember(v, "rating", b.rating),
                   readMember(v, "reviews", b.reviews),   readMember(v, "lat", b.lat),
                   readMember(v, "lon", b.lon),           readMember(v, "url", b.url),
                   readMember(v, "keyword", b.keyword),   readMember(v, "location", b.location)}) {
    if (s) return *s;
  }
  return b;
}

}  // namespace vnl
