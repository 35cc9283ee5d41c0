#include "lumora/_engine/components/translator/trees/nodes.hpp"

#include <map>
#include <utility>

#include "sqltree/parser.hpp"

namespace lumora::sqlg {

SqlglotNode sqlg_func(std::string_view name, sqltree::NodeList args) {
  return sqltree::func(name, std::move(args));
}

sqltree::NodePtr combine_and_predicates(sqltree::NodePtr left, sqltree::NodePtr right) {
  auto guard = [](sqltree::NodePtr p) {
    return p->is(sqltree::Kind::Or) ? sqltree::paren(std::move(p)) : p;
  };
  return sqltree::paren(
      sqltree::binary(sqltree::Kind::And, guard(std::move(left)), guard(std::move(right))));
}

std::string_view wkt_reader_function(shared::LanguageEnum language) {
  return language == shared::LanguageEnum::TRINO ? "ST_GeometryFromText" : "ST_GeomFromText";
}

namespace {

// Orders the kept trees by text, then dialect; a lookup by views of the two builds no key.
struct KeptParseLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    const std::string_view at(a.first);
    const std::string_view bt(b.first);
    if (at != bt) return at < bt;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};

}  // namespace

sqltree::NodePtr parse_one_kept(const std::string& text, const std::string& dialect) {
  constexpr std::size_t kMaxKeptText = 4096;
  constexpr std::size_t kMaxKept = 256;
  if (text.size() > kMaxKeptText) return sqltree::parse_one(text, dialect);
  thread_local std::map<std::pair<std::string, std::string>, sqltree::NodePtr, KeptParseLess> kept;
  const std::pair<std::string_view, std::string_view> probe(text, dialect);
  if (auto it = kept.find(probe); it != kept.end()) return it->second->copy();
  sqltree::NodePtr tree = sqltree::parse_one(text, dialect);
  if (kept.size() >= kMaxKept) kept.clear();
  kept.emplace(std::make_pair(text, dialect), tree->copy());
  return tree;
}

}  // namespace lumora::sqlg
