// Interning by value for the test writers of inputs: the first occurrence of a value gets the next
// draft ID, later ones the same ID.
#pragma once

#include <cstdint>

namespace trindle::test {

template <typename Ids, typename Values, typename Value>
std::uint32_t intern_draft(Ids& ids, Values& values, const Value& value) {
  auto [it, inserted] = ids.try_emplace(value, static_cast<std::uint32_t>(values.size()));
  if (inserted) values.push_back(value);
  return it->second;
}

}  // namespace trindle::test
