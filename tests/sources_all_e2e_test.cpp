// Every directory adapter in one job of the real executable, each against the fake of its site:
// no source is a stand-in, each search pages through its site and hands over all its listings.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/fake_directories.h"

namespace vnl {
namespace {

TEST(AllDirectoriesApp, OneJobOverEverySourceFindsEveryListing) {
  constexpr int kEach = 10;  // two pages where the site pages
  std::vector<std::unique_ptr<test::FakeDirectory>> fakes;
  nlohmann::json endpoints = nlohmann::json::object();
  nlohmann::json sources = nlohmann::json::array();
  for (const std::string& id : test::fakeDirectoryIds()) {
    auto fake = test::fakeDirectory(id);
    if (!endpoints.contains(fake->endpointKey())) {
      fake->serveListings(kEach);
      endpoints[fake->endpointKey()] = fake->site().url();
      fakes.push_back(std::move(fake));
    }
    sources.push_back(id);
  }

  test::AppRunner app(endpoints);
  ASSERT_TRUE(app.up());
  auto state = app.runJob({{"sources", sources}, {"keywords", {"Zahnarzt"}}, {"locations", {"Berlin"}}},
                          std::chrono::seconds(120));
  ASSERT_FALSE(state.is_null());

  ASSERT_EQ(state["tasks"].size(), sources.size());
  for (const auto& task : state["tasks"]) {
    SCOPED_TRACE(task.dump());
    EXPECT_EQ(task["status"], "done");
    EXPECT_EQ(task["done"], kEach);
  }
  for (const auto& line : state["logs"]) {
    EXPECT_NE(line["code"], "error") << line.dump();
    EXPECT_NE(line["code"], "blocked") << line.dump();
  }

  std::map<std::string, int> perSource;
  for (const auto& b : state["changed"]) {
    EXPECT_EQ(b["key"].get<std::string>().rfind(b["source"].get<std::string>() + ":", 0), 0u) << b.dump();
    EXPECT_EQ(b["keyword"], "Zahnarzt");
    EXPECT_EQ(b["location"], "Berlin");
    ++perSource[b["source"]];
  }
  for (const auto& id : sources) {
    EXPECT_EQ(perSource[id], kEach) << id;
  }
  EXPECT_EQ(state["total"], kEach * static_cast<int>(sources.size()));
}

}  // namespace
}  // namespace vnl
