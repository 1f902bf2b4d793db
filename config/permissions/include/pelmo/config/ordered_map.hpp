// A map ordered by key, kept as one sorted array: the permission data is built
// once and then only looked up and walked, so one allocation per map serves
// better than one per node. Text keys compare byte by byte as unsigned values,
// a key that is a prefix of another coming first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace pelmo::config {

template <class Key, class Value>
class OrderedMap {
 public:
  using value_type = std::pair<Key, Value>;
  // Plain pointers, so that the map can hold its own value type (ScopeValue).
  using const_iterator = const value_type*;

  void reserve(std::size_t count) { items_.reserve(count); }

  // Stores value under key; returns the value stored there before, if any.
  std::optional<Value> insert(Key key, Value value) {
    const std::size_t at = position(key);
    if (at < items_.size() && !less(key, items_[at].first)) {
      std::optional<Value> previous(std::move(items_[at].second));
      items_[at].second = std::move(value);
      return previous;
    }
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at),
                  value_type(std::move(key), std::move(value)));
    return std::nullopt;
  }

  // The value under key, made with make() when the key is new.
  template <class Make>
  Value& find_or_insert(Key key, Make make) {
    const std::size_t at = position(key);
    if (at < items_.size() && !less(key, items_[at].first)) return items_[at].second;
    return items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at),
                         value_type(std::move(key), make()))
        ->second;
  }

  template <class K>
  const_iterator find(const K& key) const {
    const std::size_t at = position(key);
    if (at < items_.size() && !less(key, items_[at].first)) return begin() + at;
    return end();
  }

  template <class K>
  const Value* get(const K& key) const {
    const const_iterator it = find(key);
    return it == end() ? nullptr : &it->second;
  }

  template <class K>
  bool contains(const K& key) const {
    return find(key) != end();
  }

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const_iterator begin() const noexcept { return items_.data(); }
  const_iterator end() const noexcept { return items_.data() + items_.size(); }
  const value_type& front() const { return items_.front(); }
  const value_type& back() const { return items_.back(); }

 private:
  template <class A, class B>
  static bool less(const A& a, const B& b) {
    return std::less<>{}(a, b);
  }

  // Index of the first key not less than key; the common case of building in
  // ascending order lands at the end without a search.
  template <class K>
  std::size_t position(const K& key) const {
    if (items_.empty() || less(items_.back().first, key)) return items_.size();
    std::size_t low = 0;
    std::size_t high = items_.size();
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (less(items_[mid].first, key)) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }

  std::vector<value_type> items_;
};

}  // namespace pelmo::config
