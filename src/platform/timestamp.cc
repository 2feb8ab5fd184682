/*
 * Writes a LocalTime as RFC 3339 text; both public functions share one formatter and differ only
 * in whether a fraction may appear.
 */
#include "platform/timestamp.h"

namespace vornel::platform {
namespace {

void digits(std::string& out, long v, int width) {
    char buf[12];
    // Filled from the right, so 5 at width 2 gives "05"; digits beyond the width are lost, and v
    // must not be negative.
    for (int i = width - 1; i >= 0; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
    out.append(buf, static_cast<std::size_t>(width));
}

std::string format(const LocalTime& t, bool fraction) {
    std::string out;
    out.reserve(36);
    digits(out, t.year, 4), out += '-', digits(out, t.month, 2), out += '-';
    digits(out, t.day, 2), out += 'T', digits(out, t.hour, 2), out += ':';
    digits(out, t.minute, 2), out += ':', digits(out, t.second, 2);
    if (fraction && t.nanosecond != 0) {
        out += '.';
        digits(out, t.nanosecond, 9);
        // The nonzero check above ensures a digit to stop at: 120000000 leaves ".12".
        out.erase(out.find_last_not_of('0') + 1);
    }
    if (t.utc_offset_seconds == 0) {
        out += 'Z';
    } else {
        int offset = t.utc_offset_seconds;
        out += offset < 0 ? '-' : '+';
        offset = offset < 0 ? -offset : offset;
        // An offset of -12600 gives "-03:30"; seconds short of a whole minute are dropped.
        digits(out, offset / 3600, 2), out += ':', digits(out, offset / 60 % 60, 2);
    }
    return out;
}

}  // namespace

std::string rfc3339(const LocalTime& t) { return format(t, false); }

std::string rfc3339_nano(const LocalTime& t) { return format(t, true); }

}  // namespace vornel::platform
