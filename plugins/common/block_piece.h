// DAW blocks longer than the shared memory's frame limit (kMaxBlockFrames) go to the host in
// pieces, one handshake each. Every front splits a block here: the pieces, which piece an event
// or parameter point goes with, and the transport of a later piece.
#pragma once

#include "core/shm_layout.h"

#include <algorithm>
#include <cstdint>

namespace kelvarine {

// One piece of a DAW block: frames frames from start of a block of total frames.
struct BlockPiece {
    int32_t start = 0;
    int32_t frames = 0;
    int32_t total = 0;

    bool first() const { return start == 0; }
    bool last() const { return start + frames >= total; }
    // Whether an event or point at offset in the DAW's block goes with this piece: offsets
    // before the block go with the first piece, offsets beyond it with the last.
    bool holds(int32_t offset) const {
        return (offset >= start || first()) && (offset < start + frames || last());
    }
    // The offset of such an event or point within this piece (kept in [0, frames) only where
    // the piece holds it by its place in the block).
    int32_t offsetIn(int32_t offset) const { return offset - start; }

    // Copies the events of events[0, count) this piece holds to out (room for kMaxEvents), with
    // their offsets made relative to the piece; the number copied.
    int32_t copyEvents(const BridgeEvent* events, int32_t count, BridgeEvent* out) const {
        int32_t n = 0;
        for (int32_t i = 0; i < count && n < kMaxEvents; ++i) {
            if (!holds(events[i].sampleOffset)) {
                continue;
            }
            out[n] = events[i];
            out[n].sampleOffset = offsetIn(events[i].sampleOffset);
            ++n;
        }
        return n;
    }

    // The block's transport moved to this piece's first frame: the sample positions by start,
    // the musical position by the frames' beats when the tempo is valid.
    BridgeProcessContext transport(const BridgeProcessContext& block) const {
        BridgeProcessContext c = block;
        if (start == 0) {
            return c;
        }
        c.projectTimeSamples = advanced(c.projectTimeSamples);
        c.continuousTimeSamples = advanced(c.continuousTimeSamples);
        if ((c.state & kTransportTempoValid) != 0 && c.sampleRate > 0) {
            c.projectTimeMusic += start / c.sampleRate * c.tempo / 60.0;
        }
        return c;
    }

private:
    // A position start frames on, at most the largest one.
    int64_t advanced(int64_t position) const {
        return position > INT64_MAX - start ? INT64_MAX : position + start;
    }
};

// The frames of the piece from start of a block of total frames.
inline int32_t pieceFrames(int32_t total, int32_t start) {
    return std::clamp(total - start, 0, kMaxBlockFrames);
}

// Calls run(const BlockPiece&) for the pieces of a block of total frames in order (one piece
// of 0 frames for an empty block) until one returns false. True when every piece ran.
template <class Run> bool forEachPiece(int32_t total, Run&& run) {
    BlockPiece piece{0, 0, std::max(total, 0)};
    do {
        piece.frames = pieceFrames(piece.total, piece.start);
        if (!run(static_cast<const BlockPiece&>(piece))) {
            return false;
        }
        piece.start += piece.frames;
    } while (piece.start < piece.total);
    return true;
}

} // namespace kelvarine
