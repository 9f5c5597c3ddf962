// Finds a queued callback's place in its loop's queue by callback id, in
// one flat table with open addressing: nothing is allocated per callback,
// and the table costs 16 bytes a slot, at most 8 slots for each 7 ids.
//
// Not thread-safe: the owner guards it as it guards the queue (in a
// registry, with the table lock). Ids are never 0 (the counter starts at
// 1), so 0 marks a free slot.
#ifndef TOVREL2_QUEUE_ID_INDEX_H
#define TOVREL2_QUEUE_ID_INDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

template <typename Place>
class IdIndex {
 public:
  // REQUIRES: id is not in the index.
  void insert(uint64_t id, Place place) {
    if ((count + 1) * 8 > slots.size() * 7) grow();
    size_t i = home(id);
    while (slots[i].id != 0) i = (i + 1) & mask;
    slots[i] = Slot{id, place};
    ++count;
  }

  bool find(uint64_t id, Place* place) const {
    if (count == 0) return false;
    for (size_t i = home(id); slots[i].id != 0; i = (i + 1) & mask) {
      if (slots[i].id == id) {
        *place = slots[i].place;
        return true;
      }
    }
    return false;
  }

  // Removes id if present.
  void erase(uint64_t id) {
    if (count == 0) return;
    size_t i = home(id);
    while (slots[i].id != id) {
      if (slots[i].id == 0) return;
      i = (i + 1) & mask;
    }
    // Backward shift: move later entries of the same probe run into the
    // hole, so that no search stops early at it.
    size_t j = i;
    for (;;) {
      j = (j + 1) & mask;
      if (slots[j].id == 0) break;
      size_t k = home(slots[j].id);
      bool staysPut = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (staysPut) continue;
      slots[i] = slots[j];
      i = j;
    }
    slots[i].id = 0;
    --count;
  }

  size_t size() const { return count; }

  void clear() {
    slots.clear();
    slots.shrink_to_fit();
    count = 0;
    shift = 64;
    mask = 0;
  }

 private:
  struct Slot {
    uint64_t id;
    Place place;
  };

  // Fibonacci hashing: consecutive ids land far apart.
  size_t home(uint64_t id) const {
    return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> shift);
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(slots);
    size_t capacity = old.empty() ? 16 : 2 * old.size();
    slots.assign(capacity, Slot{0, Place()});
    mask = capacity - 1;
    shift = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --shift;
    count = 0;
    for (const Slot& slot : old) {
      if (slot.id != 0) insert(slot.id, slot.place);
    }
  }

  std::vector<Slot> slots;
  size_t count = 0;
  unsigned shift = 64;
  size_t mask = 0;
};

#endif
