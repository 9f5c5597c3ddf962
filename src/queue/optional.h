// A value or nothing.
#ifndef TOVREL2_QUEUE_OPTIONAL_H
#define TOVREL2_QUEUE_OPTIONAL_H

namespace tovrel2 {

// Holds a flag beside a T that exists even when empty, so T needs a default constructor; value()
// doesn't check the flag.
template <typename T>
class Optional {
 public:
  Optional() : has_value_(false), value_() {}
  explicit Optional(const T& value) : has_value_(true), value_(value) {}

  bool has_value() const { return has_value_; }
  const T& value() const { return value_; }

 private:
  bool has_value_;
  T value_;
};

}  // namespace tovrel2

#endif
