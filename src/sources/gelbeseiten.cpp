#include "sources/gelbeseiten.h"

namespace vnl {

Status GelbeSeiten::Search(Context&, Client&, const Query&, Emitter&) {
  return Error::failed("source not available in this build");
}

Status GelbeSeiten::FetchDetail(Context&, Client&, Business&) { return {}; }

}  // namespace vnl
