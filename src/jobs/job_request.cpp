#include "jobs/job_request.h"

#include <nlohmann/json.hpp>

namespace vnl {
namespace {

using Json = nlohmann::json;

Error wrongType(const char* member, const char* want) {
  return Error::failed(std::string("start request: member \"") + member + "\" must be " + want);
}

Status readList(const Json& doc, const char* name, std::vector<std::string>& out) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_array()) return wrongType(name, "a list of texts");
  for (const auto& v : *it) {
    if (v.is_null()) {
      out.emplace_back();
    } else if (v.is_string()) {
      out.push_back(v.get<std::string>());
    } else {
      return wrongType(name, "a list of texts");
    }
  }
  return {};
}

Status readBool(const Json& doc, const char* name, bool& out) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_boolean()) return wrongType(name, "true or false");
  out = it->get<bool>();
  return {};
}

Status readInt(const Json& doc, const char* name, int64_t& out) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return {};
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return wrongType(name, "a whole number");
  }
  if (!it->is_number_integer()) return wrongType(name, "a whole number");
  out = it->get<int64_t>();
  return {};
}

Status readText(const Json& doc, const char* name, std::string& out) {
  auto it = doc.find(name);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_string()) return wrongType(name, "a text");
  out = it->get<std::string>();
  return {};
}

}  // namespace

Result<JobRequest> parseJobRequest(std::string_view body) {
  Json doc;
  try {
    doc = Json::parse(body);
  } catch (const Json::exception& e) {
    return Error::failed(e.what());
  }
  JobRequest r;
  if (doc.is_null()) return r;
  if (!doc.is_object()) return Error::failed("start request: not a JSON object");
  for (Status s :
       {readList(doc, "sources", r.sources), readList(doc, "keywords", r.keywords),
        readList(doc, "locations", r.locations), readBool(doc, "translate", r.translate),
        readInt(doc, "maxPerSearch", r.maxPerSearch), readInt(doc, "delayMs", r.delayMs),
        readBool(doc, "detailEmail", r.detailEmail), readBool(doc, "websiteEmail", r.websiteEmail),
        readBool(doc, "dedupeByPhone", r.dedupeByPhone), readText(doc, "searchChKey", r.searchChKey),
        readBool(doc, "keepNoPromo", r.keepNoPromo)}) {
    if (s) return *s;
  }
  return r;
}

}  // namespace vnl
