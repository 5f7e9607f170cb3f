// The pseudo-random numbers of the benchmarks' data (xorshift64*): one
// fixed sequence per seed, so that two runs make the same bytes.  Each
// data maker keeps its own seed, so that its data stay what they were.
#pragma once

#include <cstdint>

namespace keld::bench {

class Sequence {
 public:
  explicit constexpr Sequence(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }

 private:
  uint64_t state_;
};

}  // namespace keld::bench
