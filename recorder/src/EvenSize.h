#pragma once
// The encoder works on 2×2 chroma blocks and needs even sizes; odd sides are
// padded by one pixel instead of refusing (nobody reads the result, so a
// refusal would silently lose the recording).

namespace qora::rec {

constexpr int padToEven(int side) { return side + (side & 1); }

} // namespace qora::rec
