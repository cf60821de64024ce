// Zeroes memory that held a secret, in a way the compiler may not drop as a
// dead store: memset is called through a volatile pointer, which it cannot
// see through.
#pragma once

#include <cstddef>
#include <cstring>

namespace ctapi {

inline void WipeBytes(void* data, std::size_t size) {
  static void* (*const volatile clear)(void*, int, std::size_t) = std::memset;
  clear(data, 0, size);
}

}  // namespace ctapi
