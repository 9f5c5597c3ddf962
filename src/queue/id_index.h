// Finds what a queue keeps for a callback by callback id, in one flat
// table with open addressing in Robin Hood order (a removal moves back
// only the entries displaced behind it, where plain linear probing moves
// through the rest of the run): nothing is allocated per callback, and the
// table costs 8 bytes a slot beside the place, at most 8 slots for each
// 7 ids. Once fewer than a sixteenth of its slots are in use, the table
// shrinks to a quarter (not below kMinShrink slots), so that a burst does
// not keep its memory. Growing leaves it 7/16 full and shrinking a quarter
// full, far from both limits: a rehash comes only after changes in
// proportion to its size, and one whose count swings within a factor of 3
// settles on a size. (Halving at an eighth rehashed twice as often in a
// drain; each rehash there faults in pages, and glibc's malloc first
// merges every small chunk freed since the last one.)
//
// Not thread-safe: the owner guards it as it guards the queue (in a
// registry, with the table lock). Ids are never 0 (the counter starts at
// 1), so 0 marks a free slot.
#ifndef TOVREL2_QUEUE_ID_INDEX_H
#define TOVREL2_QUEUE_ID_INDEX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace tovrel2 {

template <typename Place>
class IdIndex {
 public:
  // Tables this size or smaller keep their slots when emptied.
  static constexpr size_t kMinShrink = 4096;

  // REQUIRES: id is not in the index.
  void insert(uint64_t id, Place place) {
    if ((count + 1) * 8 > slots.size() * 7) rehash(slots.empty() ? 16 : 2 * slots.size());
    // Robin Hood: an entry further from its home takes the slot of one
    // nearer to its own, so that each probe run stays ordered by home.
    Slot incoming{id, std::move(place)};
    size_t i = home(id);
    for (size_t distance = 0; slots[i].id != 0; i = (i + 1) & mask, ++distance) {
      size_t theirs = displacement(i);
      if (theirs < distance) {
        std::swap(incoming, slots[i]);
        distance = theirs;
      }
    }
    slots[i] = std::move(incoming);
    ++count;
  }

  bool find(uint64_t id, Place* place) const {
    const Place* found = lookup(id);
    if (found == nullptr) return false;
    *place = *found;
    return true;
  }

  // Where id's place is kept, or null; valid until the next change.
  const Place* lookup(uint64_t id) const {
    if (count == 0) return nullptr;
    for (size_t i = home(id); slots[i].id != 0; i = (i + 1) & mask) {
      if (slots[i].id == id) return &slots[i].place;
    }
    return nullptr;
  }

  void erase(uint64_t id) { remove(id, nullptr); }

  // False when id is absent; otherwise its place moves to *place (when
  // not null).
  bool remove(uint64_t id, Place* place) {
    // 0 would "find" the first free slot of its probe run.
    if (count == 0 || id == 0) return false;
    size_t i = home(id);
    while (slots[i].id != id) {
      if (slots[i].id == 0) return false;
      i = (i + 1) & mask;
    }
    if (place != nullptr) *place = std::move(slots[i].place);
    // Backward shift: later entries of the probe run move up into the
    // hole, so that no search stops early at it. Runs are ordered by home,
    // so the shift ends at the first entry already at its own.
    for (size_t j = (i + 1) & mask; slots[j].id != 0 && displacement(j) != 0; j = (j + 1) & mask) {
      slots[i] = std::move(slots[j]);
      i = j;
    }
    slots[i] = Slot{0, Place()};  // lets go of what the place owns
    --count;
    if (slots.size() > kMinShrink && count * 16 < slots.size()) {
      // Without memory for the smaller table, the larger one stays: a
      // removal never fails.
      try {
        rehash(std::max(slots.size() / 4, kMinShrink));
      } catch (const std::bad_alloc&) {
      }
    }
    return true;
  }

  size_t size() const { return count; }
  // Slots in the table (0 before the first insert and after clear()).
  size_t capacity() const { return slots.size(); }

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

  // Runs of 8 consecutive ids share a block of 8 slots, so that a queue
  // taken in id order reads each block once; Fibonacci hashing spreads
  // the blocks. (The table has at least 16 slots, so shift + 3 < 64.)
  size_t home(uint64_t id) const {
    size_t block = static_cast<size_t>(((id >> 3) * 0x9E3779B97F4A7C15ull) >> (shift + 3));
    return (block << 3) | static_cast<size_t>(id & 7);
  }

  // How far the entry in slot i sits past its home. REQUIRES: in use.
  size_t displacement(size_t i) const { return (i - home(slots[i].id)) & mask; }

  // REQUIRES: capacity is a power of two, at least 16, with room for
  // every entry below the load that grows the table. Allocates before it
  // changes anything, so that if that throws the table is as it was.
  void rehash(size_t capacity) {
    std::vector<Slot> old(capacity, Slot{0, Place()});
    old.swap(slots);  // now the old table
    mask = capacity - 1;
    shift = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --shift;
    count = 0;
    for (Slot& slot : old) {
      if (slot.id != 0) insert(slot.id, std::move(slot.place));
    }
  }

  std::vector<Slot> slots;
  size_t count = 0;
  unsigned shift = 64;
  size_t mask = 0;
};

}  // namespace tovrel2

#endif
