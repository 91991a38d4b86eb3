// The contract every directory adapter fulfils, the sink through which it delivers listings, and
// the catalogue row the page receives.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "core/business.h"
#include "core/error.h"

namespace vnl {

class Context;  // cancellation and deadlines (fetch/context.h)
class Client;   // the polite HTTP client of a job (fetch/client.h)

// Parameters of a log line: name -> text or integer. Kept sorted by name, which is also the order
// in which the state feed writes them.
using LogValue = std::variant<std::string, int64_t>;
using LogParams = std::map<std::string, LogValue>;

// Where a search delivers its listings. Implemented by the job manager.
class Emitter {
 public:
  virtual ~Emitter() = default;
  // Offers one listing. False only when the job has been stopped (the search should end at once,
  // with success); true otherwise, also when the listing was dropped as a duplicate.
  virtual bool Add(const Business& business) = 0;
  // Appends a log line with one of the job log codes.
  virtual void Log(const std::string& code, const LogParams& params) = 0;
  // Progress of the current task: listings offered so far and the expected total.
  virtual void Progress(int64_t done, int64_t total) = 0;
};

// One directory (or one country of OpenStreetMap). Instances live for the whole process and are
// shared by all jobs; Search may run on any thread but never twice at once for one job.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::string Country() const = 0;  // ISO code, upper case
  virtual std::string ID() const = 0;       // catalogue id, e.g. "de_gelbeseiten"
  virtual std::string Lang() const = 0;     // language keywords are translated into
  virtual std::string Name() const = 0;     // display name, also used in log lines and task rows
  // Runs one search: fetches through client, offers listings to out, honours query.maxResults.
  // A refusal by the site is returned as the blocked-by-site error (Error::isBlocked); a stop
  // (Emitter::Add returning false) ends with success.
  virtual Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) = 0;
};

// Optional second interface of a source: completes a listing from its detail page, in place.
class DetailFetcher {
 public:
  virtual ~DetailFetcher() = default;
  virtual Status FetchDetail(Context& ctx, Client& client, Business& business) = 0;
};

// One catalogue row for the page.
struct SourceInfo {
  std::string id;
  std::string country;
  std::string name;
  std::string lang;
  bool ready = false;
};

}  // namespace vnl
