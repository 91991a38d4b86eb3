#include "app/server.h"

#include <charconv>
#include <thread>

#include "app/export_route.h"
#include "app/http_guard.h"
#include "app/log.h"
#include "app/proxy_choice.h"
#include "app/web_files.h"
#include "core/endpoints.h"
#include "core/json_write.h"
#include "sources/catalogue.h"

namespace vnl {
namespace {

using HttpRequest = httplib::Request;
using HttpResponse = httplib::Response;
using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

// Request bodies larger than this are refused with 413 before they are read.
constexpr size_t kMaxBody = 1 << 20;
// The server keeps one thread per open connection for as long as the connection stays open
// between requests, and a browser keeps its connections open. With only the library's default of
// about one thread per core, a few pages (or one page and some downloads) took every thread and
// other requests waited in the queue for seconds; enough threads for dozens of open connections
// cost little, since each one idles in a wait.
constexpr size_t kServerThreads = 64;

// No other site may lay the page under its own content (and make the user click Start, Clear or
// Quit there); and the page itself loads nothing that is not its own, but for the favicon, which
// is a data: address.
constexpr const char* kContentPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; worker-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

void plainError(HttpResponse& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(text, "text/plain; charset=utf-8");
}

// Routes match their path exactly; these accept every method.
void route(httplib::Server& server, const std::string& path, const Handler& h) {
  server.Get(path, h);
  server.Post(path, h);
  server.Put(path, h);
  server.Patch(path, h);
  server.Delete(path, h);
  server.Options(path, h);
}

// Routes that change something act on POST only: a followed link, an image or a typed address
// arrives as a GET (a link from a mail or a spreadsheet even passes the cross-site guard, as a
// typed address does) and must never clear, stop, quit or consent. Every other method is told
// which one the route takes.
void postOnlyRoute(httplib::Server& server, const std::string& path, const Handler& h) {
  server.Post(path, h);
  const Handler refuse = [](const HttpRequest&, HttpResponse& res) {
    res.set_header("Allow", "POST");
    plainError(res, 405, "method not allowed\n");
  };
  server.Get(path, refuse);  // HEAD as well
  server.Put(path, refuse);
  server.Patch(path, refuse);
  server.Delete(path, refuse);
  server.Options(path, refuse);
}

std::string_view contentType(std::string_view name) {
  auto ends = [&](std::string_view ext) { return name.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

// The page script declares the help page's address as an empty text; the served copy carries the
// address of this run's settings instead, so the page needs no request of its own for it.
constexpr std::string_view kHelpSlot = "const HELP_URL = '';";

std::string fillHelpURL(std::string_view script, const std::string& helpURL) {
  std::string out(script);
  size_t at = out.find(kHelpSlot);
  if (at == std::string::npos || helpURL.empty()) return out;
  std::string literal;
  appendJSONString(literal, helpURL);  // escapes quotes, '<', '>' and '&'
  out.replace(at, kHelpSlot.size(), "const HELP_URL = " + literal + ";");
  return out;
}

void serveStatic(const HttpRequest& req, HttpResponse& res) {
  std::string_view name = req.path;
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) name = "index.html";
  const WebFile* f = webFile(name);
  if (f == nullptr) {
    plainError(res, 404, "404 page not found\n");
    return;
  }
  std::string type(contentType(name));
  if (name == "app.js") {
    res.set_content(fillHelpURL(f->data, endpoints().help), type);
    return;
  }
  res.set_content(f->data.data(), f->data.size(), type.c_str());
}

nlohmann::ordered_json okReply() { return {{"ok", true}}; }

nlohmann::ordered_json sourcesJSON() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : allSourceInfo()) {
    list.push_back(
        {{"id", s.id}, {"country", s.country}, {"name", s.name}, {"lang", s.lang}, {"ready", s.ready}});
  }
  return list;
}

void registerRoutes(httplib::Server& server, AppContext& ctx) {
  route(server, "/api/info", [&ctx](const HttpRequest&, HttpResponse& res) {
    nlohmann::ordered_json v;
    v["version"] = kAppVersion;
    v["sources"] = sourcesJSON();
    v["config"] = configJSON(ctx.settings.snapshot());
    v["statsAvailable"] = ctx.service.statsOn();
    v["donRemind"] = ctx.donRemind.load();
    replyJSON(res, v);
  });
  route(server, "/api/counter", [&ctx](const HttpRequest&, HttpResponse& res) {
    replyJSON(res, counterJSON(ctx.service.counter().counterSnapshot()));
  });
  route(server, "/api/promo", [&ctx](const HttpRequest& req, HttpResponse& res) {
    replyJSON(res, promoJSON(ctx.service.promotions().promoFor(req.get_param_value("lang"))));
  });
  postOnlyRoute(server, "/api/stats-consent", [&ctx](const HttpRequest& req, HttpResponse& res) {
    const std::string answer = req.get_param_value("answer");
    if (answer == "yes" || answer == "no") {
      std::string lang = ctx.settings.setStats(answer);
      if (lang.empty()) lang = req.get_param_value("lang");
      if (answer == "yes") ctx.service.sendStatsInBackground(ctx.dataDir, lang);
    }
    replyJSON(res, {{"ok", true}, {"enabled", ctx.service.statsOn()}});
  });
  route(server, "/api/update", [&ctx](const HttpRequest&, HttpResponse& res) {
    replyJSON(res, updateJSON(ctx.service.update().currentUpdate()));
  });
  route(server, "/api/control", [&ctx](const HttpRequest&, HttpResponse& res) {
    replyJSON(res, controlJSON(ctx.service.update().currentControl()));
  });
  postOnlyRoute(server, "/api/don-reminded", [&ctx](const HttpRequest&, HttpResponse& res) {
    ctx.settings.markDonReminded(unixNow());
    ctx.donRemind.store(false);
    replyJSON(res, okReply());
  });
  route(server, "/api/keywords",
        [&ctx](const HttpRequest&, HttpResponse& res) { replyJSONText(res, ctx.dictionary.keywordsJSON()); });
  route(server, "/api/config", [&ctx](const HttpRequest& req, HttpResponse& res) {
    if (req.method == "POST") {
      if (auto posted = parseConfig(req.body); posted.ok()) {
        ctx.settings.setLanguage(posted->lang, posted->autoLang);
        // The proxy choice only from a body that names a mode: the page's language change
        // leaves it alone.
        if (auto proxy = parseProxyUpdate(req.body)) ctx.settings.setProxy(*proxy);
      }
    }
    replyJSON(res, okReply());
  });
  // One request to the OpenStreetMap site through the stored proxy choice: the page's test of its
  // Network settings.
  postOnlyRoute(server, "/api/proxy-test", [&ctx](const HttpRequest&, HttpResponse& res) {
    replyJSON(res, proxyTestReply(proxyRouterFor(ctx.settings.snapshot()), endpoints().osmSite + "/"));
  });
  postOnlyRoute(server, "/api/start", [&ctx](const HttpRequest& req, HttpResponse& res) {
    auto request = parseJobRequest(req.body);
    if (!request.ok()) {
      plainError(res, 400, request.error().message() + "\n");
      return;
    }
    // The maker may have ended this version's service or raised the lowest supported version.
    if (std::string blocked = ctx.service.update().blockedReason(); !blocked.empty()) {
      replyJSON(res, {{"ok", false}, {"error", blocked}});
      return;
    }
    if (Status err = ctx.manager.Start(ctx.dictionary, *request)) {
      replyJSON(res, {{"ok", false}, {"error", err->message()}});
      return;
    }
    replyJSON(res, okReply());
  });
  postOnlyRoute(server, "/api/stop", [&ctx](const HttpRequest&, HttpResponse& res) {
    ctx.manager.Stop();
    replyJSON(res, okReply());
  });
  postOnlyRoute(server, "/api/clear", [&ctx](const HttpRequest&, HttpResponse& res) {
    ctx.manager.Clear();
    replyJSON(res, okReply());
  });
  route(server, "/api/state", [&ctx](const HttpRequest& req, HttpResponse& res) {
    int64_t since = req.has_param("since") ? parseSince(req.get_param_value("since")) : -1;
    // Written piece by piece straight from the stored listings: a first full feed of a large store
    // never becomes one string.
    auto reply = std::make_shared<StateReply>(ctx.manager.stateReply(since));
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content_provider(reply->size() + 1, "application/json; charset=utf-8",
                             [reply](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset != 0) return false;  // written whole by the first call
                               const auto write = [&sink](std::string_view piece) {
                                 return sink.write(piece.data(), piece.size());
                               };
                               return reply->writeTo(write) && sink.write("\n", 1);
                             });
  });
  route(server, "/api/export",
        [&ctx](const HttpRequest& req, HttpResponse& res) { replyExport(req, res, ctx.manager, ctx.texts); });
  postOnlyRoute(server, "/api/quit", [&ctx](const HttpRequest&, HttpResponse& res) {
    replyJSON(res, okReply());
    ctx.settings.setLastExit("app");
    // The reply goes out while the exit waits its 500 ms.
    std::thread([&ctx] { ctx.shutdown(std::chrono::milliseconds(500)); }).detach();
  });
}

// Whether another site's page may have made this API request through the user's browser. A
// repeated Sec-Fetch-Site header must pass in every copy, so a second value cannot hide the first.
bool foreignAPIRequest(const HttpRequest& req, const std::string& host) {
  if (!originAllowed(req.has_header("Origin"), req.get_header_value("Origin"), host)) return true;
  size_t fetchSites = req.get_header_value_count("Sec-Fetch-Site");
  for (size_t i = 0; i < fetchSites; ++i) {
    if (!fetchSiteAllowed(req.get_header_value("Sec-Fetch-Site", i))) return true;
  }
  return false;
}

}  // namespace

int64_t parseSince(std::string_view text) {
  bool plus = text.starts_with('+');  // from_chars reads a '-' sign only
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return -1;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return -1;
  return v;
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void replyJSON(HttpResponse& res, const nlohmann::ordered_json& value) {
  replyJSONText(res, writeJSON(value));
}

void replyJSONText(HttpResponse& res, std::string json) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  json += '\n';
  res.set_content(std::move(json), "application/json; charset=utf-8");
}

void setupConnections(httplib::Server& server) {
  server.set_payload_max_length(kMaxBody);
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // A reply can end with a small write after others (the last chunk of a download, the body of a
  // small reply after its headers). With Nagle's algorithm that write waits for the
  // acknowledgement of the data before it, which the receiver may delay by up to 40 ms: every
  // export took some 30 ms longer than its writing. The program's own writes are large or whole.
  server.set_tcp_nodelay(true);
}

void setupServer(httplib::Server& server, AppContext& ctx) {
  setupConnections(server);
  // On every reply, refusals and API replies included: a frame of any of them is refused.
  server.set_default_headers({{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", kContentPolicy}});
  server.set_pre_routing_handler([&ctx](const HttpRequest& req, HttpResponse& res) {
    std::string host = req.get_header_value("Host");
    bool forwarded = false;
    for (std::string_view name : kForwardingHeaders)
      forwarded = forwarded || req.has_header(std::string(name));
    if (!hostAllowed(host) || forwarded || (req.path.starts_with("/api/") && foreignAPIRequest(req, host))) {
      plainError(res, 403, "forbidden\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    ctx.lastRequest.store(unixNow());
    // A request without Content-Length and Transfer-Encoding has an empty body, but the server
    // library would wait for the connection to close before routing a POST like that (a plain
    // "curl -X POST" would hang until the read time-out). Say so explicitly.
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      const_cast<HttpRequest&>(req).headers.emplace("Content-Length", "0");
    }
    // The server library compresses a reply of a text type whenever the request accepts it, as
    // every browser's does: brotli at its highest quality, which kept the interface texts (half a
    // megabyte) 1.6 s in the making and a CSV export of 24 MB a minute. Between two processes on
    // one machine nothing is gained by it, so every reply goes out as it is. The library reads
    // this header only when it writes the reply.
    const_cast<HttpRequest&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_exception_handler([](const HttpRequest& req, HttpResponse& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    logLine("http: " + req.path + ": " + what);
    plainError(res, 500, "internal error\n");
  });
  registerRoutes(server, ctx);
  server.Get(R"(/.*)", serveStatic);
}

}  // namespace vnl
