// When a decoder that is already open reaches a requested time by decoding on, and when it is
// faster to reposition it at the key frame before the time: one rule for the grabber of single
// frames and the preview's decoding threads, which walk the same movies the same way.
#pragma once

#include <cstddef>

namespace spulwerk {

struct SeekPolicy {
    // Frame times are compared with this margin, so that a time computed as n / fps finds
    // frame n.
    static constexpr double timeMargin = 1e-4;
    // A target this far beyond the last decoded frame is reached faster by decoding on than
    // by restarting at a key frame.
    static constexpr double decodeOnWithin = 0.5;
    // Decoded frames a reader keeps, so that stepping or seeking back a little replays them
    // instead of decoding from the key frame: a third of a second of 1080p at 60 fps.
    static constexpr size_t recentBytes = size_t{64} << 20;

    // True when the decoder, showing the frame of `shown` and having decoded up to
    // `decodedUpTo`, gets to `target` by decoding on: the target is not before the frame shown
    // and not far beyond what is decoded.
    static bool decodesOnTo(double target, double shown, double decodedUpTo) {
        return target + timeMargin >= shown && target <= decodedUpTo + decodeOnWithin;
    }
};

} // namespace spulwerk
