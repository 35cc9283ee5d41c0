#pragma once
// Values the listener writes into many records, made once: the text of an enumeration
// member as a str Value (see also pycompat/interned.hpp for literal keys).

#include <cstddef>
#include <vector>

#include "lumora/_engine/shared/enum_base.hpp"
#include "pycompat/interned.hpp"
#include "pycompat/value.hpp"

namespace lumora::parser {

// The str Value of enum_value(e), made once per member.
template <shared::StringEnum E>
[[gnu::always_inline]] inline const pycompat::Value& enum_text(E e) {
  static const std::vector<pycompat::Value> texts = [] {
    std::vector<pycompat::Value> out;
    out.reserve(shared::enum_count<E>());
    for (E member : shared::enum_members<E>()) out.emplace_back(shared::enum_value(member));
    return out;
  }();
  return texts[static_cast<std::size_t>(e)];
}

}  // namespace lumora::parser
