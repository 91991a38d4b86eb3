/*
 * Builds an Error of each kind through named factories, and prefixes context onto a copy of an
 * error while keeping its kind.
 */
#include "core/error.h"

namespace vnl {

Error Error::failed(std::string message) { return Error(ErrorKind::kFailed, std::move(message)); }

Error Error::blocked(std::string reason, std::string url) {
  Error e(ErrorKind::kBlocked, "blocked by site (" + reason + ")");
  // The block details sit behind a shared pointer to const, so copies and wrapped errors share one
  // reason and address.
  e.block_ = std::make_shared<const BlockInfo>(BlockInfo{std::move(reason), std::move(url)});
  return e;
}

Error Error::cancelled() { return Error(ErrorKind::kCancelled, "context canceled"); }

Error Error::deadline() { return Error(ErrorKind::kDeadline, "context deadline exceeded"); }

Error Error::ownAddress(std::string message) { return Error(ErrorKind::kOwnAddress, std::move(message)); }

Error Error::proxy(std::string message) { return Error(ErrorKind::kProxy, std::move(message)); }

Error Error::wrap(std::string_view context) const {
  Error e = *this;
  e.message_ = std::string(context) + ": " + message_;
  return e;
}

}  // namespace vnl
