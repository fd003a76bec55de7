#pragma once
// Value records: plain structs whose members are listed once, in declaration
// order, with KT450_RECORD. That one list drives equality, hashing, the
// printable form (model/to_string.hpp) and the JSON contract, so a member
// added to a struct and to its list is covered everywhere at once.

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <functional>
#include <string_view>

namespace kt450 {

template <typename T>
struct RecordTraits;  // specialised by KT450_RECORD

namespace detail {
// "Log::Row" names itself "Row", like every other record by its own name.
constexpr std::string_view UnqualifiedName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}
}  // namespace detail

// Must be used in namespace kt450, after the struct is complete.
#define KT450_RECORD(Type, Members)                                                   \
  BOOST_DESCRIBE_STRUCT(Type, (), Members)                                            \
  template <>                                                                         \
  struct RecordTraits<Type> {                                                         \
    static constexpr std::string_view Name = ::kt450::detail::UnqualifiedName(#Type); \
  };

template <typename T>
concept Record = requires {
  RecordTraits<T>::Name;
};

template <typename T>
using RecordMembers = boost::describe::describe_members<T, boost::describe::mod_public>;

template <Record T>
bool operator==(const T& a, const T& b) {
  bool equal = true;
  boost::mp11::mp_for_each<RecordMembers<T>>(
      [&](auto member) { equal = equal && a.*member.pointer == b.*member.pointer; });
  return equal;
}

// Combines the record type and every member in declaration order.
template <Record T>
std::size_t HashValue(const T& value) {
  std::size_t seed = std::hash<std::string_view>{}(RecordTraits<T>::Name);
  boost::mp11::mp_for_each<RecordMembers<T>>([&](auto member) {
    using Member = std::remove_cvref_t<decltype(value.*member.pointer)>;
    const std::size_t h = std::hash<Member>{}(value.*member.pointer);
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  });
  return seed;
}

}  // namespace kt450

template <kt450::Record T>
struct std::hash<T> {
  std::size_t operator()(const T& value) const { return kt450::HashValue(value); }
};
