// The Swiss directory's XML feed, and the listings both instances make of its entries.
#include "sources/searchch.h"

#include "fuzz_support.h"

namespace {

const std::string kNs = "http://tel.search.ch/api/spec/result/1.0/";

vnl::SearchCH instance(bool li) {
  return vnl::SearchCH({vnl::SiteOptions{"https://api.test", {}}, kNs, "search.ch", "https://tel.search.ch"},
                       li);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every reading keeps its memory in proportion to its input, whatever the input's shape.
  vnl::fuzz::checkMemory(
      size,
      [&] {
        using namespace vnl;
        static const SearchCH ch = instance(false);
        static const SearchCH li = instance(true);
        auto feed = readSchFeed(fuzz::text(data, size), kNs);
        if (!feed.ok()) return;
        for (const SchEntry& e : feed->entries) {
          (void)ch.toBusiness(e);
          (void)li.toBusiness(e);
        }
      },
      "searchch");
  return 0;
}
