#include "record_options.h"

#include "options.h"
#include "words/time_format.h"

namespace kw::host {

std::optional<uint32_t> parseSeconds(const std::string &text) {
    size_t dot = text.find('.');
    auto whole = parseUnsigned(text.substr(0, dot));
    if (!whole || *whole > 4000000) return std::nullopt;
    uint32_t ms = *whole * 1000;
    if (dot != std::string::npos) {
        std::string fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 3 || !parseUnsigned(fraction))
            return std::nullopt;
        while (fraction.size() < 3) fraction += '0';
        ms += *parseUnsigned(fraction);
    }
    if (ms == 0) return std::nullopt;
    return ms;
}

std::optional<RecordOptions> parseRecordOptions(const std::vector<std::string> &args,
                                                std::string &error, bool *help) {
    RecordOptions o;
    std::vector<std::string> after;
    bool sourceGiven = false, dashes = false;
    OptionParser parser;
    parser
        .value("source",
               [&](const std::string &v) -> std::string {
                   if (v == "serial")
                       o.source = RecordSource::Serial;
                   else if (v == "rtmidi")
                       o.source = RecordSource::Sequencer;
                   else
                       return "--source expects serial or rtmidi, not '" + v + "'";
                   sourceGiven = true;
                   return "";
               })
        .value("seconds",
               [&](const std::string &v) -> std::string {
                   auto ms = parseSeconds(v);
                   if (!ms)
                       return "--seconds expects a time in seconds above 0, such as 30 or 2.5, "
                              "not '" +
                              v + "'";
                   o.stopAfterMs = *ms;
                   return "";
               })
        .value("division",
               [&](const std::string &v) -> std::string {
                   auto d = parseUnsigned(v);
                   if (!d || *d == 0 || *d > 32767)
                       return "--division expects ticks per quarter note from 1 to 32767, not '" +
                              v + "'";
                   o.scale.division = *d;
                   return "";
               })
        .value("tempo",
               [&](const std::string &v) -> std::string {
                   auto tempo = tempoFromBpm(v);
                   if (!tempo)
                       return "--tempo expects beats per minute from 3.58 up, such as 120 or "
                              "92.5, not '" +
                              v + "'";
                   o.scale.tempo = *tempo;
                   return "";
               })
        .flag("keep-realtime",
              [&]() -> std::string {
                  o.keepRealtime = true;
                  return "";
              })
        .keepAfterDashes(after, &dashes);
    std::vector<std::string> operands;
    switch (parser.parse(args, operands, error)) {
        case OptionParser::Outcome::Help:
            if (help) *help = true;
            error = "the help was asked for";
            return std::nullopt;
        case OptionParser::Outcome::Failed:
            return std::nullopt;
        case OptionParser::Outcome::Run:
            break;
    }
    if (operands.size() > 1) {
        error = "expects one OUT file (the device or port goes after --)";
        return std::nullopt;
    }
    if (!operands.empty()) o.out = operands[0];
    if (o.out.empty()) {
        error = "expects an OUT file";
        return std::nullopt;
    }
    if (!sourceGiven) {
        error = "expects --source serial or --source rtmidi";
        return std::nullopt;
    }
    if (!dashes || after.size() != 1 || after[0].empty()) {
        error = o.source == RecordSource::Serial
                    ? "expects the device after --, such as -- /dev/ttyUSB0:31250"
                    : "expects the sequencer port after --, such as -- \"Midi Through Port-0\"";
        return std::nullopt;
    }
    if (o.scale.tempo / o.scale.division == 0) {
        error = "a tick at " + bpmText(o.scale.tempo) + " bpm and division " +
                std::to_string(o.scale.division) + " would be shorter than a microsecond";
        return std::nullopt;
    }
    o.device = after[0];
    if (o.source == RecordSource::Serial) {
        // PATH[:RATE], as the serial player takes it.
        size_t colon = o.device.rfind(':');
        if (colon != std::string::npos) {
            auto rate = parseUnsigned(o.device.substr(colon + 1));
            if (!rate || *rate == 0) {
                error =
                    "the device's bit rate after ':' must be a number above 0, as in "
                    "/dev/ttyUSB0:31250";
                return std::nullopt;
            }
            o.bitRate = *rate;
            o.device.resize(colon);
        }
    }
    return o;
}

}  // namespace kw::host
