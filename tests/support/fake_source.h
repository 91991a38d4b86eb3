// A source whose search the test writes, for running jobs without any network.
#pragma once

#include <functional>
#include <string>

#include "core/source.h"

namespace vnl::test {

class FakeSource : public Source {
 public:
  using SearchFn = std::function<Status(Context&, Client&, const Query&, Emitter&)>;

  FakeSource(std::string id, std::string lang, SearchFn search = {})
      : id_(std::move(id)), lang_(std::move(lang)), search_(std::move(search)) {}

  std::string Country() const override { return "XX"; }
  std::string ID() const override { return id_; }
  std::string Lang() const override { return lang_; }
  std::string Name() const override { return "Fake " + id_; }
  Status Search(Context& ctx, Client& client, const Query& q, Emitter& out) override {
    return search_ ? search_(ctx, client, q, out) : Status();
  }
  void setSearch(SearchFn fn) { search_ = std::move(fn); }

 private:
  std::string id_, lang_;
  SearchFn search_;
};

// A listing of source id with the given number, phone and name.
inline Business listing(const std::string& id, int n, const std::string& phone = "") {
  Business b;
  b.key = id + ":" + std::to_string(n);
  b.source = id;
  b.country = "XX";
  b.name = "Business " + std::to_string(n);
  b.phone = phone;
  return b;
}

}  // namespace vnl::test
