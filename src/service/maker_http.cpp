#include "service/maker_http.h"

#include "core/version.h"
#include "fetch/context.h"
#include "fetch/transport.h"

namespace vnl {
namespace {

std::string userAgent() { return std::string(kAppName) + "/" + kAppVersion; }

Result<MakerReply> exchange(TransferRequest req) {
  const auto parsed = parseURL(req.url);
  if (!parsed.ok() || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) {
    return Error::failed("not an http(s) address: " + req.url);
  }
  req.bodyCap = kMakerBodyCap;
  // Each exchange has its own transport: the maker's service shares no cookies or connections
  // with the directories, and these requests are far apart.
  Transport transport;
  Context ctx;
  auto reply = transport.perform(ctx, req);
  if (!reply.ok()) return reply.error();
  return MakerReply{reply->status, std::move(reply->body)};
}

}  // namespace

Result<MakerReply> makerGet(std::string_view address, std::string_view accept) {
  TransferRequest req;
  req.method = "GET";
  req.url = std::string(address);
  req.headers.emplace_back("User-Agent", userAgent());
  if (!accept.empty()) req.headers.emplace_back("Accept", std::string(accept));
  req.timeout = kDocumentTimeout;
  return exchange(std::move(req));
}

Result<MakerReply> makerPostForm(std::string_view address, const Values& form) {
  TransferRequest req;
  req.method = "POST";
  req.url = std::string(address);
  req.headers.emplace_back("User-Agent", userAgent());
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = encodeForm(form);
  req.timeout = kReportTimeout;
  return exchange(std::move(req));
}

Result<std::vector<CSVRecord>> fetchCSV(std::string_view address) {
  auto reply = makerGet(address);
  if (!reply.ok()) return reply.error();
  return parseCSV(reply->body);
}

}  // namespace vnl
