// A queue of values in one block that wraps around: taking from the front
// and adding at the back cost no allocation until it must grow, when it
// doubles, and it shrinks as it drains, so that a burst does not keep its
// memory: to a quarter once less than an eighth is in use (not below
// kMinShrink values), and wholly once it is empty, unless it is no larger
// than kKeepEmpty values. (A deque allocates and frees a block every few
// values instead, which in a long queue are cold by the time they come
// round again.)
//
// T must be movable and default-constructible; a taken value's slot is
// reset to T(), so that it lets go of what it owns at once.
//
// Not thread-safe: the owner guards it.
#ifndef TOVREL2_QUEUE_RING_BUFFER_H
#define TOVREL2_QUEUE_RING_BUFFER_H

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace tovrel2 {

template <typename T>
class RingBuffer {
 public:
  // Buffers this size or smaller keep their slots until emptied.
  static constexpr size_t kMinShrink = 4096;
  // Buffers this size or smaller keep their slots when emptied.
  static constexpr size_t kKeepEmpty = 256;

  bool empty() const { return count == 0; }
  size_t size() const { return count; }
  size_t capacity() const { return slots.size(); }

  // i from the front. REQUIRES: i < size().
  T& operator[](size_t i) { return slots[(head + i) & mask()]; }
  const T& operator[](size_t i) const { return slots[(head + i) & mask()]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[count - 1]; }

  // Throws std::bad_alloc when it cannot grow; value is then untouched.
  void push_back(T&& value) {
    if (count == slots.size()) resize(slots.empty() ? 16 : 2 * slots.size());
    (*this)[count] = std::move(value);
    ++count;
  }

  // REQUIRES: !empty().
  void pop_front() {
    slots[head] = T();
    head = (head + 1) & mask();
    --count;
    settleSize();
  }

  // Removes every value for which drop(value) holds, keeping the order.
  template <typename Drop>
  void removeIf(Drop drop) {
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      T& value = (*this)[i];
      if (drop(value)) continue;
      if (kept != i) (*this)[kept] = std::move(value);
      ++kept;
    }
    for (size_t i = kept; i < count; ++i) (*this)[i] = T();
    count = kept;
    settleSize();
  }

  void clear() {
    std::vector<T>().swap(slots);
    head = 0;
    count = 0;
  }

 private:
  size_t mask() const { return slots.size() - 1; }

  void settleSize() {
    if (count == 0) {
      if (slots.size() > kKeepEmpty) clear();
      head = 0;
    } else if (slots.size() > kMinShrink && count * 8 < slots.size()) {
      // Without memory for the smaller block, the larger one stays.
      try {
        resize(std::max(slots.size() / 4, kMinShrink));
      } catch (const std::bad_alloc&) {
      }
    }
  }

  // REQUIRES: capacity is a power of two, at least size(). Allocates
  // before it changes anything.
  void resize(size_t capacity) {
    std::vector<T> fresh(capacity);
    for (size_t i = 0; i < count; ++i) fresh[i] = std::move((*this)[i]);
    slots.swap(fresh);
    head = 0;
  }

  std::vector<T> slots;  // a power of two of them, or none
  size_t head = 0;
  size_t count = 0;
};

}  // namespace tovrel2

#endif
