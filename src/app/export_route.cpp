#include "app/export_route.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "export/csv.h"
#include "export/rows.h"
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

enum class Format { csv, csvComma, xlsx };

}  // namespace

std::string exportFileName(const std::tm& local) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "varnolist_%04d-%02d-%02d_%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return buf;
}

void replyExport(const httplib::Request& req, httplib::Response& res, const Manager& manager,
                 const Texts& texts) {
  const std::string fmtParam = req.has_param("fmt") ? req.get_param_value("fmt") : "";
  const std::string lang = req.has_param("lang") ? req.get_param_value("lang") : "";
  const Format fmt = fmtParam == "xlsx"        ? Format::xlsx
                     : fmtParam == "csv-comma" ? Format::csvComma
                                               : Format::csv;
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->held = manager.snapshotShared();
  // The rows the page shows under its filter, in store order.
  if (const RowFilter filter(req.has_param("q") ? req.get_param_value("q") : ""); !filter.matchesAll()) {
    std::erase_if(snapshot->held, [&filter](const ResultPtr& r) { return !filter.matches(r->view()); });
  }

  const std::time_t now = std::time(nullptr);
  const bool xlsx = fmt == Format::xlsx;
  const std::string name = exportFileName(localTime(now)) + (xlsx ? ".xlsx" : ".csv");
  const char* type =
      xlsx ? "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" : "text/csv; charset=utf-8";
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(type, [snapshot, &texts, lang, fmt, now](size_t, httplib::DataSink& sink) {
    ReplySink out(sink);
    // Write errors mean the browser went away; the reply has begun, so there is nobody to tell.
    switch (fmt) {
      case Format::xlsx:
        (void)writeXLSX(out, snapshot->held, texts, lang, static_cast<int64_t>(now));
        break;
      case Format::csvComma:
        (void)writeCSV(out, snapshot->held, texts, lang, CsvSeparator::comma);
        break;
      case Format::csv:
        (void)writeCSV(out, snapshot->held, texts, lang);
        break;
    }
    sink.done();
    return true;
  });
}

}  // namespace vnl
