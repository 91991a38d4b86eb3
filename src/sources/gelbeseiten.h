// The German business directory.
#pragma once

#include "core/source.h"

namespace vnl {

class GelbeSeiten : public Source, public DetailFetcher {
 public:
  std::string Country() const override { return "DE"; }
  std::string ID() const override { return "de_gelbeseiten"; }
  std::string Lang() const override { return "de"; }
  std::string Name() const override { return "Gelbe Seiten"; }
  Status Search(Context& ctx, Client& client, const Query& query, Emitter& out) override;
  Status FetchDetail(Context& ctx, Client& client, Business& b) override;
};

}  // namespace vnl
