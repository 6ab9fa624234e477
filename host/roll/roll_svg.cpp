/*
 * Writes the laid-out roll as one SVG string. SVG paints in document order, so the background
 * comes first, then shading, measure lines, labels, notes and legend, each able to cover what came
 * before. `rect` leaves its element open, which lets plain boxes be closed at once while notes add
 * attributes and a nested title. Titles and labels pass through `xmlEscaped` on their way in.
 */
#include <cstdio>

#include "roll_writers.h"
#include "words/event_words.h"
#include "words/time_format.h"

namespace kw::host {

namespace {

// Works one character at a time on the input, so the ampersands it adds are not escaped again.
std::string xmlEscaped(const std::string &text) {
    std::string s;
    for (char c : text) {
        switch (c) {
            case '&':
                s += "&amp;";
                break;
            case '<':
                s += "&lt;";
                break;
            case '>':
                s += "&gt;";
                break;
            case '"':
                s += "&quot;";
                break;
            default:
                // Only printable ASCII reaches here; anything else would not be
                // well-formed XML, so it is replaced.
                s += (c >= 0x20 && c < 0x7F) ? c : '?';
        }
    }
    return s;
}

std::string color(uint32_t rgb) {
    char buf[8];
    // The mask holds the number to six digits, which with the # and the terminator exactly fill
    // the buffer.
    std::snprintf(buf, sizeof buf, "#%06X", rgb & 0xFFFFFFu);
    return buf;
}

// Returns the tag without its closing bracket; the caller must add "/>" or more attributes and
// ">".
std::string rect(const RollBox &b, const char *cls) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\"",
                  cls, b.x, b.y, b.w, b.h, color(b.rgb).c_str());
    return buf;
}

}  // namespace

std::string rollToSvg(const Roll &roll) {
    std::string s;
    char buf[256];
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::snprintf(buf, sizeof buf,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"9\">\n",
                  roll.width, roll.height, roll.width, roll.height);
    s += buf;
    s += "<title>" + xmlEscaped(roll.title) + "</title>\n";
    s += rect({0, 0, roll.width, roll.height, 0xFFFFFF}, "background") + "/>\n";
    for (const RollBox &b : roll.shading) s += rect(b, "black-key") + "/>\n";
    for (const RollBox &b : roll.measureLines) s += rect(b, "measure") + "/>\n";
    for (const RollText &t : roll.labels) {
        // SVG places text by its baseline, while a RollText gives the top left corner, hence the 8
        // pixels down.
        std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\" fill=\"%s\">", t.x, t.y + 8,
                      color(t.rgb).c_str());
        s += buf + xmlEscaped(t.text) + "</text>\n";
    }
    for (const RollNote &n : roll.notes) {
        std::snprintf(buf, sizeof buf, " data-track=\"%d\" data-key=\"%u\"><title>", n.track,
                      n.key);
        // `buf` is copied into the string here, before the next call overwrites it with the title
        // that viewers show as a tooltip.
        s += rect(n.box, "note") + buf;
        std::snprintf(buf, sizeof buf, "track %d, ch %u, %s (%u), velocity %u, ticks %u-%u, at %s",
                      n.track, n.channel, noteName(n.key).c_str(), n.key, n.velocity, n.startTick,
                      n.endTick, formatMusical(n.startMusical).c_str());
        s += xmlEscaped(buf) + "</title></rect>\n";
    }
    for (const RollLegend &l : roll.legend) {
        s += rect(l.swatch, "legend") + "/>\n";
        std::snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\">", l.textX, l.textY + 8);
        s += buf + xmlEscaped(l.label) + "</text>\n";
    }
    s += "</svg>\n";
    return s;
}

}  // namespace kw::host
