#include "app/export_route.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "export/csv.h"
#include "export/xlsx.h"
#include "platform/local_time.h"

namespace vnl {
namespace {

// The reply's body: what the export writes goes to the browser as it is produced.
class ReplySink : public ExportSink {
 public:
  explicit ReplySink(httplib::DataSink& sink) : sink_(sink) {}
  bool write(std::string_view data) override { return sink_.write(data.data(), data.size()); }

 private:
  httplib::DataSink& sink_;
};

// The results as one export reads them: shared handles that keep every listing alive while the
// file is written, however the store changes meanwhile.
struct Snapshot {
  std::vector<ResultPtr> held;
};

}  // namespace

std::string exportFileName(const std::tm& local) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "varnolist_%04d-%02d-%02d_%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return buf;
}

void replyExport(const httplib::Request& req, httplib::Response& res, const Manager& manager,
                 const Texts& texts) {
  const std::string fmt = req.has_param("fmt") ? req.get_param_value("fmt") : "";
  const std::string lang = req.has_param("lang") ? req.get_param_value("lang") : "";
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->held = manager.snapshotShared();

  const std::time_t now = std::time(nullptr);
  const bool xlsx = fmt == "xlsx";
  const std::string name = exportFileName(localTime(now)) + (xlsx ? ".xlsx" : ".csv");
  const char* type =
      xlsx ? "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" : "text/csv; charset=utf-8";
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      type, [snapshot, &texts, lang, xlsx, now](size_t, httplib::DataSink& sink) {
        ReplySink out(sink);
        // Write errors mean the browser went away; the reply has begun, so there is nobody to tell.
        if (xlsx) {
          (void)writeXLSX(out, snapshot->held, texts, lang, static_cast<int64_t>(now));
        } else {
          (void)writeCSV(out, snapshot->held, texts, lang);
        }
        sink.done();
        return true;
      });
}

}  // namespace vnl
