// The download behind the page's export links: a snapshot of the results streamed to the browser
// as CSV or as a workbook.
#pragma once

#include <httplib.h>

#include <ctime>
#include <string>

#include "core/texts.h"
#include "jobs/manager.h"

namespace vnl {

// "varnolist_2025-03-07_14-05": the local date and time of the export, without an extension.
std::string exportFileName(const std::tm& local);

// Takes the query values "fmt" ("xlsx"; "csv-comma", the CSV with "," between fields and "." as
// decimal point; anything else the CSV with ";"), "lang" and "q", a snapshot of the results (the
// store's lock is held only for that), keeps the listings that the page's filter q shows (all of
// them when q is absent or folds to nothing; see RowFilter), sets the content type and the
// download's file name, and streams the file. The reply is 200 whatever happens while writing.
void replyExport(const httplib::Request& req, httplib::Response& res, const Manager& manager,
                 const Texts& texts);

}  // namespace vnl
