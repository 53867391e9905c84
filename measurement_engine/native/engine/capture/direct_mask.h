// Change mask of two gray images of one scene: absolute difference, 5x5 median, threshold
// (fixed, or image-adaptive when ORV_ADAPTIVE_THRESHOLD was "1" at load), an 8-pixel border
// cleared, and only 8-connected regions of at least 24 pixels kept. Works on caller-owned
// buffers and keeps no state besides the adaptive switch (read once); any thread may call it,
// several at once for different buffers.
#pragma once

#include <cstdint>

namespace orv::capture {

// The adaptive switch of this process: true exactly when ORV_ADAPTIVE_THRESHOLD was "1" when
// the library was loaded (or at the first call, whichever came first). Later changes of the
// environment have no effect.
bool adaptive_threshold_enabled();

// The rule the switch applies to the variable's value; nullptr stands for a missing variable.
bool adaptive_threshold_from_value(const char* value);

// Writes a width x height mask of 0 and 255 (rows back to back) from two 8-bit one-channel images
// with their own row steps in bytes. Returns 0 when the mask was written (also all zero), 1 on
// invalid arguments (null buffers, non-positive sizes, a step below the width) or an error while
// computing, in which case the output may be partly written. Never throws.
int direct_mask(const std::uint8_t* gray_a, const std::uint8_t* gray_b, std::uint8_t* mask_out,
                int width, int height, int step_a, int step_b);

// The same with the adaptive switch given by the caller.
int direct_mask(const std::uint8_t* gray_a, const std::uint8_t* gray_b, std::uint8_t* mask_out,
                int width, int height, int step_a, int step_b, bool adaptive);

}  // namespace orv::capture
