// Reading JSON from outside within limits on its nesting and on the memory its document tree
// takes. The library's tree costs tens of bytes per value ("[]," takes about 60 bytes as an element
// of a list), so a reply of tiny repeated values would take many times its own size; the reading
// here keeps an estimate of what the tree has taken and stops past a budget.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vnl {

// What the document tree of a text of this size may take: three times the text plus 12 MiB. A real
// document of up to a megabyte fits whatever its shape; beyond that, its values must average more
// than a few bytes each, as they do in every real reply.
size_t jsonTreeBudget(size_t textSize);

namespace detail {

// Builds the tree like the library's own parser, counting an estimate of the bytes each value
// takes (erring high), and stops at maxDepth levels or past the budget.
template <class Json>
class BoundedTreeBuilder {
 public:
  BoundedTreeBuilder(Json& root, int maxDepth, size_t budget)
      : dom_(root, /*allow_exceptions=*/false), maxDepth_(maxDepth), budget_(budget) {}

  bool null() { return charge(place()) && dom_.null(); }
  bool boolean(bool v) { return charge(place()) && dom_.boolean(v); }
  bool number_integer(typename Json::number_integer_t v) { return charge(place()) && dom_.number_integer(v); }
  bool number_unsigned(typename Json::number_unsigned_t v) {
    return charge(place()) && dom_.number_unsigned(v);
  }
  bool number_float(typename Json::number_float_t v, const typename Json::string_t& s) {
    return charge(place()) && dom_.number_float(v, s);
  }
  bool string(typename Json::string_t& v) { return charge(place() + kText + v.size()) && dom_.string(v); }
  bool binary(typename Json::binary_t& v) { return charge(place() + kText + v.size()) && dom_.binary(v); }
  bool start_object(size_t n) { return enter(false, kObject) && dom_.start_object(n); }
  bool key(typename Json::string_t& k) { return charge(kMember + k.size()) && dom_.key(k); }
  bool end_object() {
    inList_.pop_back();
    return dom_.end_object();
  }
  bool start_array(size_t n) { return enter(true, kList) && dom_.start_array(n); }
  bool end_array() {
    inList_.pop_back();
    return dom_.end_array();
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  // Why the reading stopped; empty when it did not.
  const std::string& error() const { return error_; }

 private:
  // Estimated bytes: a value's place in a list (16, three times over: a growing list holds its
  // old and its new room at once), a text's string, a list's vector, an object's map, a member's
  // tree node with its key (the member's value has its place in the node).
  static constexpr size_t kListPlace = 48;
  static constexpr size_t kText = 32;
  static constexpr size_t kList = 24;
  static constexpr size_t kObject = 48;
  static constexpr size_t kMember = 96;

  size_t place() const { return inList_.empty() || inList_.back() ? kListPlace : 0; }
  bool enter(bool list, size_t bytes) {
    if (inList_.size() >= static_cast<size_t>(maxDepth_)) {
      error_ = "nesting deeper than " + std::to_string(maxDepth_) + " levels";
      return false;
    }
    if (!charge(place() + bytes)) return false;
    inList_.push_back(list);
    return true;
  }
  bool charge(size_t bytes) {
    used_ += bytes;
    if (used_ <= budget_) return true;
    error_ = "more values than a reply of its size may hold";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int maxDepth_;
  std::vector<bool> inList_;  // per open container: a list (or an object)
  size_t budget_;
  size_t used_ = 0;
  std::string error_;
};

}  // namespace detail

// The document of text, or why it could not be read: not JSON (the parser's message), nested
// deeper than maxDepth levels ("[[1]]" nests two), or a tree past budget bytes (jsonTreeBudget of
// the text's size suits a reply). One pass, linear in the text: the depth and the size are counted
// as the tree is built, and the reading stops at the first bound passed. (The parser's callback
// form could stop it too, but it rescans the enclosing list at every closing object: quadratic in
// a long list.)
template <class Json = nlohmann::json>
Result<Json> parseJSONWithin(std::string_view text, int maxDepth, size_t budget) {
  Json root;
  detail::BoundedTreeBuilder<Json> builder(root, maxDepth, budget);
  if (!Json::sax_parse(text.data(), text.data() + text.size(), &builder)) {
    return Error::failed(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return root;
}

}  // namespace vnl
