// 32-bit arithmetic that wraps around in two's complement, as every machine computes. It is
// done in unsigned arithmetic, where wrapping is defined; signed overflow would not be.
#pragma once

namespace vmlab {

constexpr int wrap_add(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

constexpr int wrap_sub(int a, int b) {
    return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}

}  // namespace vmlab
