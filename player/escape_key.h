#pragma once
// Tells a press of the Escape key from the escape sequences other keys send
// (arrows, function keys, Alt combinations). The terminal sends a sequence
// in one burst, so an Escape byte with nothing after it for a moment was the
// key itself.
#include <cstdint>

namespace velmora {

class EscapeDetector {
public:
    static constexpr int64_t kLoneEscapeMs = 100;

    // One byte from the terminal at `nowMs`. True when it shows that an
    // earlier Escape byte was the Escape key (another Escape followed it).
    bool feed(uint8_t byte, int64_t nowMs) {
        switch (state_) {
        case State::Ground:
            if (byte == kEscape) enterEscape(nowMs);
            return false;
        case State::Escape:
            if (byte == kEscape) {
                enterEscape(nowMs);
                return true;
            }
            // "ESC [" starts a control sequence, "ESC O" a single-shift one;
            // anything else is Alt with a key.
            state_ = byte == '[' ? State::ControlSequence : byte == 'O' ? State::SingleShift : State::Ground;
            return false;
        case State::ControlSequence:
            // Parameters and intermediates until the final byte.
            if (byte >= 0x40 && byte <= 0x7E) state_ = State::Ground;
            return false;
        case State::SingleShift: state_ = State::Ground; return false;
        }
        return false;
    }

    // True when an Escape byte has stood alone long enough to be the key.
    bool loneEscape(int64_t nowMs) const { return state_ == State::Escape && nowMs - escapeAt_ >= kLoneEscapeMs; }

private:
    static constexpr uint8_t kEscape = 0x1B;
    enum class State { Ground, Escape, ControlSequence, SingleShift };

    void enterEscape(int64_t nowMs) {
        state_ = State::Escape;
        escapeAt_ = nowMs;
    }

    State state_ = State::Ground;
    int64_t escapeAt_ = 0;
};

} // namespace velmora
