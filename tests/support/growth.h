// Checks that a parser's time grows linearly with its input: the same hostile page at about 1 MB
// and at about 4 MB, the larger allowed at most 6 times the smaller (4 times, with room for noise).
// A parser that restarts a scan at every occurrence of a lead takes 16 times as long.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace vnl::test {

// prefix, then unit repeated until the text reaches size bytes, then suffix.
std::string repeatedPage(std::string_view prefix, std::string_view unit, std::string_view suffix,
                         size_t size);

// Times parse (best of three runs, CPU time of the calling thread) on page(1 MB) and page(4 MB) and fails the
// test when the larger takes more than 6 times as long (plus 20 ms for timer and scheduler noise) in three
// tries.
void expectLinear(const std::function<std::string(size_t)>& page,
                  const std::function<void(std::string_view)>& parse);

}  // namespace vnl::test
