/*
 * Turns terminal bytes into key commands with a small state machine that survives from one read to
 * the next. Its state is either an escape sequence in progress or an `s` waiting for its digit,
 * never both, since starting one requires the other to be over. A lone Esc looks the same as the
 * start of an arrow key, so the caller has to report a pause in the input before it can count as a
 * key.
 */
#include "key_decoder.h"

namespace kw::host {

const char kKeyHelp[] =
    "space pause/resume  <- -> measure  PgUp PgDn 8 measures  Home start  , . marker\n"
    "1-9 0 mute track 1-10  s+digit solo  + - tempo 5%  [ ] transpose  a b loop start/end\n"
    "l loop off  q Esc stop";

// Matches the gathered bytes as a whole, accepting the several forms terminals use for one key. An
// unknown sequence yields no command, and the buffer is emptied either way so that the next byte
// starts afresh.
void KeyDecoder::finishSequence(std::vector<KeyCommand> &out) {
    // CSI or SS3 sequences: ESC [ ... final byte, ESC O letter.
    const std::string &s = pending_;
    auto is = [&](const char *text) { return s == text; };
    if (is("\033[D") || is("\033OD"))
        out.push_back({KeyAction::MeasureBack});
    else if (is("\033[C") || is("\033OC"))
        out.push_back({KeyAction::MeasureForward});
    else if (is("\033[5~"))
        out.push_back({KeyAction::PageBack});
    else if (is("\033[6~"))
        out.push_back({KeyAction::PageForward});
    else if (is("\033[H") || is("\033OH") || is("\033[1~") || is("\033[7~"))
        out.push_back({KeyAction::Home});
    pending_.clear();
}

void KeyDecoder::feed(const uint8_t *bytes, size_t count, std::vector<KeyCommand> &out) {
    for (size_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (!pending_.empty()) {
            // Only the Esc is held so far. The '[' must be taken here, because it lies within
            // 0x40-0x7E and would otherwise count as a final byte.
            if (pending_.size() == 1) {
                if (c == '[' || c == 'O') {
                    pending_ += c;
                    continue;
                }
                // Esc followed by something else: the Esc key, then that key.
                pending_.clear();
                // No `continue` follows: the current byte goes on to be decoded as a key of its
                // own, so Esc then a space gives Quit and PauseResume.
                out.push_back({KeyAction::Quit});
            } else {
                pending_ += c;
                // A CSI sequence ends at a byte 0x40-0x7E; SS3 after one letter.
                const bool ss3 = pending_[1] == 'O';
                // For Page Up, ESC [ 5 ~, the 5 (0x35) keeps the sequence open and ~ (0x7E) closes
                // it. The length limit keeps `pending_` from growing without end.
                if (ss3 || (c >= 0x40 && c <= 0x7E) || pending_.size() > 8) finishSequence(out);
                continue;
            }
        }
        if (solo_) {
            // Cleared before the digit test, so any other key cancels the solo and still does its
            // own work: `s` then `a` gives LoopStart.
            solo_ = false;
            if (c >= '0' && c <= '9') {
                out.push_back({KeyAction::SoloTrack, c == '0' ? 10 : c - '0'});
                continue;
            }
        }
        switch (c) {
            case '\033':
                pending_ = c;
                break;
            case ' ':
                out.push_back({KeyAction::PauseResume});
                break;
            case ',':
                out.push_back({KeyAction::PreviousMarker});
                break;
            case '.':
                out.push_back({KeyAction::NextMarker});
                break;
            case 's':
                solo_ = true;
                break;
            case '+':
            case '=':
                out.push_back({KeyAction::TempoUp});
                break;
            case '-':
                out.push_back({KeyAction::TempoDown});
                break;
            case '[':
                out.push_back({KeyAction::TransposeDown});
                break;
            case ']':
                out.push_back({KeyAction::TransposeUp});
                break;
            case 'a':
                out.push_back({KeyAction::LoopStart});
                break;
            case 'b':
                out.push_back({KeyAction::LoopEnd});
                break;
            case 'l':
                out.push_back({KeyAction::LoopOff});
                break;
            case 'q':
                out.push_back({KeyAction::Quit});
                break;
            default:
                if (c >= '0' && c <= '9')
                    out.push_back({KeyAction::ToggleTrack, c == '0' ? 10 : c - '0'});
                break;
        }
    }
}

// Anything longer than a lone Esc is an unfinished sequence and is dropped without a command.
// `solo_` is left alone, so a digit may follow its `s` after a pause.
void KeyDecoder::idle(std::vector<KeyCommand> &out) {
    if (pending_.size() == 1) out.push_back({KeyAction::Quit});
    pending_.clear();
}

}  // namespace kw::host
