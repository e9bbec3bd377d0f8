#!/usr/bin/env python3
"""Writes the time zone table g_timezones (config/keywordTables.h).

Each of the 91 rows names a zone by its Windows standard name and carries the
time zone information of the RDP client info: bias, standard and daylight
names, the dates at which standard and daylight time begin (as yearly rules:
month, day of week, week of the month 1-5 with 5 the last, wall-clock time)
and the two biases.

The biases and dates are derived from the IANA rules of Debian's tzdata (the
compiled TZif files under /usr/share/zoneinfo), for one fixed year, so the
output does not depend on the day of the build:

  * the standard offset is the smaller of the zone's two offsets in that year
    (the only one when the zone keeps one offset); bias = -offset in minutes;
  * a zone whose clocks change twice in the year has daylight saving time of
    exactly one hour; the date at which each time begins is the wall-clock
    time shown just before the change (daylight date in standard time,
    standard date in daylight time), expressed as the n-th (5: last) weekday
    of its month.

Some values are fixed, whatever the rules say (PINNED below): the display
texts and biases of rows 0, 17, 32, 33, 48 and 51, the dates of rows 0, 33 and
51, the daylight name of row 32, the daylight biases of rows 32 and 48 and the
change times of row 17.  Where a zone's current rules differ from them, the
row is derived from the last year in which the zone still followed them (row
17: Paraguay in 2024, with its midnight changes written as 23:59:59.999 of the
day before; row 51: Moscow in 2010), and the fixed values are checked against
what comes out.

Anything unexpected (a missing zone, more than two changes in a year, a
daylight saving of other than one hour, a pinned value that does not come
out) fails the build.
"""

import argparse
import calendar
import datetime
import os
import sys
import zoneinfo

RULES_YEAR = 2025

# position: (standard name, IANA zone, places shown after the offset)
ZONES = [
    ("Dateline Standard Time", "Etc/GMT+12", "International Date Line West"),
    ("Samoa Standard Time", "Pacific/Pago_Pago", "Midway Island, Samoa"),
    ("Hawaiian Standard Time", "Pacific/Honolulu", "Hawaii"),
    ("Alaskan Standard Time", "America/Anchorage", "Alaska"),
    ("Pacific Standard Time", "America/Los_Angeles", "Pacific Time (US & Canada)"),
    ("Pacific Standard Time (Mexico)", "America/Tijuana", "Baja California"),
    ("US Mountain Standard Time", "America/Phoenix", "Arizona"),
    ("Mountain Standard Time (Mexico)", "America/Mazatlan", "Chihuahua, La Paz, Mazatlan"),
    ("Mountain Standard Time", "America/Denver", "Mountain Time (US & Canada)"),
    ("Central America Standard Time", "America/Guatemala", "Central America"),
    ("Central Standard Time", "America/Chicago", "Central Time (US & Canada)"),
    ("Central Standard Time (Mexico)", "America/Mexico_City", "Guadalajara, Mexico City, Monterrey"),
    ("Canada Central Standard Time", "America/Regina", "Saskatchewan"),
    ("SA Pacific Standard Time", "America/Bogota", "Bogota, Lima, Quito"),
    ("Eastern Standard Time", "America/New_York", "Eastern Time (US & Canada)"),
    ("US Eastern Standard Time", "America/Indiana/Indianapolis", "Indiana (East)"),
    ("Venezuela Standard Time", "America/Caracas", "Caracas"),
    ("Paraguay Standard Time", "America/Asuncion", "Asuncion"),
    ("Atlantic Standard Time", "America/Halifax", "Atlantic Time (Canada)"),
    ("SA Western Standard Time", "America/La_Paz", "Georgetown, La Paz, Manaus, San Juan"),
    ("Central Brazilian Standard Time", "America/Cuiaba", "Cuiaba"),
    ("Pacific SA Standard Time", "America/Santiago", "Santiago"),
    ("Newfoundland Standard Time", "America/St_Johns", "Newfoundland"),
    ("E. South America Standard Time", "America/Sao_Paulo", "Brasilia"),
    ("Argentina Standard Time", "America/Argentina/Buenos_Aires", "Buenos Aires"),
    ("SA Eastern Standard Time", "America/Cayenne", "Cayenne, Fortaleza"),
    ("Greenland Standard Time", "America/Nuuk", "Greenland"),
    ("Montevideo Standard Time", "America/Montevideo", "Montevideo"),
    ("Mid-Atlantic Standard Time", "Atlantic/South_Georgia", "Mid-Atlantic"),
    ("Azores Standard Time", "Atlantic/Azores", "Azores"),
    ("Cape Verde Standard Time", "Atlantic/Cape_Verde", "Cape Verde Is."),
    ("Morocco Standard Time", "Africa/Casablanca", "Casablanca"),
    ("Coordinated Universal Time", "Etc/UTC", "Coordinated Universal Time"),
    ("GMT Standard Time", "Europe/London", "Dublin, Edinburgh, Lisbon, London"),
    ("Greenwich Standard Time", "Atlantic/Reykjavik", "Monrovia, Reykjavik"),
    ("W. Europe Standard Time", "Europe/Berlin", "Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"),
    ("Central Europe Standard Time", "Europe/Budapest", "Belgrade, Bratislava, Budapest, Ljubljana, Prague"),
    ("Romance Standard Time", "Europe/Paris", "Brussels, Copenhagen, Madrid, Paris"),
    ("Central European Standard Time", "Europe/Warsaw", "Sarajevo, Skopje, Warsaw, Zagreb"),
    ("W. Central Africa Standard Time", "Africa/Lagos", "West Central Africa"),
    ("Jordan Standard Time", "Asia/Amman", "Amman"),
    ("GTB Standard Time", "Europe/Bucharest", "Athens, Bucharest, Istanbul"),
    ("Middle East Standard Time", "Asia/Beirut", "Beirut"),
    ("Egypt Standard Time", "Africa/Cairo", "Cairo"),
    ("South Africa Standard Time", "Africa/Johannesburg", "Harare, Pretoria"),
    ("FLE Standard Time", "Europe/Kyiv", "Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius"),
    ("Jerusalem Standard Time", "Asia/Jerusalem", "Jerusalem"),
    ("E. Europe Standard Time", "Europe/Minsk", "Minsk"),
    ("Namibia Standard Time", "Africa/Windhoek", "Windhoek"),
    ("Arabic Standard Time", "Asia/Baghdad", "Baghdad"),
    ("Arab Standard Time", "Asia/Riyadh", "Kuwait, Riyadh"),
    ("Russian Standard Time", "Europe/Moscow", "Moscow, St. Petersburg, Volgograd"),
    ("E. Africa Standard Time", "Africa/Nairobi", "Nairobi"),
    ("Georgian Standard Time", "Asia/Tbilisi", "Tbilisi"),
    ("Iran Standard Time", "Asia/Tehran", "Tehran"),
    ("Arabian Standard Time", "Asia/Dubai", "Abu Dhabi, Muscat"),
    ("Azerbaijan Standard Time", "Asia/Baku", "Baku"),
    ("Mauritius Standard Time", "Indian/Mauritius", "Port Louis"),
    ("Caucasus Standard Time", "Asia/Yerevan", "Yerevan"),
    ("Afghanistan Standard Time", "Asia/Kabul", "Kabul"),
    ("Ekaterinburg Standard Time", "Asia/Yekaterinburg", "Ekaterinburg"),
    ("Pakistan Standard Time", "Asia/Karachi", "Islamabad, Karachi"),
    ("West Asia Standard Time", "Asia/Tashkent", "Tashkent"),
    ("India Standard Time", "Asia/Kolkata", "Chennai, Kolkata, Mumbai, New Delhi"),
    ("Sri Lanka Standard Time", "Asia/Colombo", "Sri Jayawardenepura"),
    ("Nepal Standard Time", "Asia/Kathmandu", "Kathmandu"),
    ("N. Central Asia Standard Time", "Asia/Novosibirsk", "Almaty, Novosibirsk"),
    ("Central Asia Standard Time", "Asia/Dhaka", "Astana, Dhaka"),
    ("Myanmar Standard Time", "Asia/Yangon", "Yangon (Rangoon)"),
    ("SE Asia Standard Time", "Asia/Bangkok", "Bangkok, Hanoi, Jakarta"),
    ("North Asia Standard Time", "Asia/Krasnoyarsk", "Krasnoyarsk"),
    ("China Standard Time", "Asia/Shanghai", "Beijing, Chongqing, Hong Kong, Urumqi"),
    ("North Asia East Standard Time", "Asia/Irkutsk", "Irkutsk, Ulaan Bataar"),
    ("Malay Peninsula Standard Time", "Asia/Singapore", "Kuala Lumpur, Singapore"),
    ("W. Australia Standard Time", "Australia/Perth", "Perth"),
    ("Taipei Standard Time", "Asia/Taipei", "Taipei"),
    ("Tokyo Standard Time", "Asia/Tokyo", "Osaka, Sapporo, Tokyo"),
    ("Korea Standard Time", "Asia/Seoul", "Seoul"),
    ("Yakutsk Standard Time", "Asia/Yakutsk", "Yakutsk"),
    ("Cen. Australia Standard Time", "Australia/Adelaide", "Adelaide"),
    ("AUS Central Standard Time", "Australia/Darwin", "Darwin"),
    ("E. Australia Standard Time", "Australia/Brisbane", "Brisbane"),
    ("AUS Eastern Standard Time", "Australia/Sydney", "Canberra, Melbourne, Sydney"),
    ("West Pacific Standard Time", "Pacific/Port_Moresby", "Guam, Port Moresby"),
    ("Tasmania Standard Time", "Australia/Hobart", "Hobart"),
    ("Vladivostok Standard Time", "Asia/Vladivostok", "Vladivostok"),
    ("Central Pacific Standard Time", "Pacific/Guadalcanal", "Magadan, Solomon Is., New Caledonia"),
    ("New Zealand Standard Time", "Pacific/Auckland", "Auckland, Wellington"),
    ("Fiji Standard Time", "Pacific/Fiji", "Fiji, Marshall Is."),
    ("Kamchatka Standard Time", "Asia/Kamchatka", "Petropavlovsk-Kamchatsky"),
    ("Tonga Standard Time", "Pacific/Tongatapu", "Nuku'alofa"),
]
ZONE_COUNT = 91  # must equal g_timezonesCount in config/keywordTables.h

# Rows derived from an earlier year of the zone's rules (see above).
RULES_YEAR_OF_ROW = {17: 2024, 51: 2010}
# Rows whose changes at midnight are written as 23:59:59.999 of the day before.
MIDNIGHT_AS_DAY_BEFORE = {17}


def date(month, dow, day, hour, minute=0, second=0, ms=0):
    return (0, month, dow, day, hour, minute, second, ms)


NO_DATE = (0,) * 8

# The fixed values; checked after the derivation (names and biases of daylight
# time are set, being no matter of the zone's rules).
PINNED = {
    0: {"display": "(UTC-12:00) International Date Line West", "bias": 720,
        "standardDate": NO_DATE, "daylightDate": NO_DATE, "daylightBias": -60},
    17: {"display": "(UTC-04:00) Asuncion", "bias": 240,
         "standardTime": (23, 59, 59, 999), "daylightTime": (23, 59, 59, 999)},
    32: {"display": "(UTC) Coordinated Universal Time", "bias": 0,
         "daylightName": "Coordinated Universal Time", "daylightBias": 0},
    33: {"display": "(UTC) Dublin, Edinburgh, Lisbon, London", "bias": 0,
         "standardDate": date(10, 0, 5, 2), "daylightDate": date(3, 0, 5, 1)},
    48: {"display": "(UTC+02:00) Windhoek", "bias": -120, "daylightBias": 60},
    51: {"display": "(UTC+03:00) Moscow, St. Petersburg, Volgograd", "bias": -180,
         "standardDate": date(10, 0, 5, 3), "daylightDate": date(3, 0, 5, 2)},
}

DAY = datetime.timedelta(days=1)
UTC = datetime.timezone.utc


def fail(text):
    sys.exit("gen_timezones: " + text)


def offset_at(zone, instant):
    """UTC offset in seconds at a UTC instant."""
    return int(instant.astimezone(zone).utcoffset().total_seconds())


def changes(zone, year):
    """The instants of the year at which the zone's UTC offset changes, with
    the offsets before and after, to the second."""
    start = datetime.datetime(year, 1, 1, tzinfo=UTC)
    end = datetime.datetime(year + 1, 1, 1, tzinfo=UTC)
    found = []
    t = start
    before = offset_at(zone, t)
    while t < end:
        step = min(t + DAY, end)
        after = offset_at(zone, step)
        if after != before:
            lo, hi = t, step  # offset at lo is before, at hi is after
            while (hi - lo).total_seconds() > 1:
                mid = lo + (hi - lo) / 2
                mid = mid.replace(microsecond=0)
                if mid <= lo:
                    mid = lo + datetime.timedelta(seconds=1)
                if offset_at(zone, mid) == before:
                    lo = mid
                else:
                    hi = mid
            found.append((hi, before, after))
        t, before = step, after
    return found


def rule_date(local, midnight_as_day_before):
    """The yearly rule of a wall-clock time: (year 0, month, day of week with
    0 Sunday, week 1-5 with 5 the last, hour, minute, second, millisecond)."""
    ms = 0
    if midnight_as_day_before and (local.hour, local.minute, local.second) == (0, 0, 0):
        local = local - datetime.timedelta(milliseconds=1)
        ms = 999
    days_in_month = calendar.monthrange(local.year, local.month)[1]
    week = 5 if local.day + 7 > days_in_month else (local.day - 1) // 7 + 1
    dow = (local.weekday() + 1) % 7
    return (0, local.month, dow, week, local.hour, local.minute, local.second, ms)


def derive(position, name, zone_name, zoneinfo_dir):
    path = os.path.join(zoneinfo_dir, zone_name)
    try:
        with open(path, "rb") as f:
            zone = zoneinfo.ZoneInfo.from_file(f, key=zone_name)
    except (OSError, ValueError) as e:
        fail("row %d (%s): cannot read %s: %s" % (position, name, path, e))
    year = RULES_YEAR_OF_ROW.get(position, RULES_YEAR)
    found = changes(zone, year)
    row = {"daylightName": name.replace("Standard Time", "Daylight Time"),
           "standardBias": 0, "daylightBias": -60}
    if not found:
        offset = offset_at(zone, datetime.datetime(year, 7, 1, tzinfo=UTC))
        row.update(standard=offset, standardDate=NO_DATE, daylightDate=NO_DATE)
    elif len(found) == 2:
        offsets = sorted({found[0][1], found[0][2]})
        if len(offsets) != 2 or {found[1][1], found[1][2]} != set(offsets):
            fail("row %d (%s): the changes of %d do not go back and forth" % (position, name, year))
        standard, daylight = offsets
        if daylight - standard != 3600:
            fail("row %d (%s): daylight saving of %d s in %d" % (position, name, daylight - standard, year))
        midnight = position in MIDNIGHT_AS_DAY_BEFORE
        for instant, before, after in found:
            local = (instant + datetime.timedelta(seconds=before)).replace(tzinfo=None)
            if after == standard:
                row["standardDate"] = rule_date(local, midnight)
            else:
                row["daylightDate"] = rule_date(local, midnight)
        row["standard"] = standard
    else:
        fail("row %d (%s): %d offset changes in %d" % (position, name, len(found), year))
    if row["standard"] % 60:
        fail("row %d (%s): offset not in whole minutes" % (position, name))
    row["bias"] = -row["standard"] // 60
    return row


def display(bias, places):
    if bias == 0:
        return "(UTC) " + places
    minutes = -bias
    sign = "+" if minutes > 0 else "-"
    minutes = abs(minutes)
    return "(UTC%s%02d:%02d) %s" % (sign, minutes // 60, minutes % 60, places)


def apply_pins(position, row):
    for field, value in PINNED.get(position, {}).items():
        if field in ("standardTime", "daylightTime"):
            key = "standardDate" if field == "standardTime" else "daylightDate"
            if row[key][1] == 0:
                fail("row %d: no %s to pin the time of" % (position, key))
            if tuple(row[key][4:]) != value:
                fail("row %d: %s time %s, the table says %s" % (position, key, row[key][4:], value))
            continue
        if field in ("daylightName", "daylightBias"):
            row[field] = value  # not a matter of the zone's rules
            continue
        if row[field] != value:
            fail("row %d: %s %r, the table says %r" % (position, field, row[field], value))


def c_text(text):
    for ch in text:
        if not (0x20 <= ord(ch) < 0x7F) or ch in '"\\':
            fail("text %r needs escaping" % text)
    return '"%s"' % text


def c_date(d):
    return "{%s}" % ", ".join(str(v) for v in d)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zoneinfo", default="/usr/share/zoneinfo")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    if len(ZONES) != ZONE_COUNT:
        fail("%d zones listed, %d expected" % (len(ZONES), ZONE_COUNT))
    version = "unknown"
    zi = os.path.join(args.zoneinfo, "tzdata.zi")
    if os.path.exists(zi):
        with open(zi, encoding="utf-8") as f:
            first = f.readline().strip()
        if first.startswith("# version "):
            version = first[len("# version "):]

    lines = []
    for position, (name, zone_name, places) in enumerate(ZONES):
        row = derive(position, name, zone_name, args.zoneinfo)
        row["display"] = display(row["bias"], places)
        apply_pins(position, row)
        lines.append("    {%s, %d, %s, %s, %d,\n     %s, %s, %d},  // %d %s" % (
            c_text(row["display"]), row["bias"], c_text(name), c_date(row["standardDate"]),
            row["standardBias"], c_text(row["daylightName"]), c_date(row["daylightDate"]),
            row["daylightBias"], position, zone_name))

    out = []
    out.append("// Generated by scripts/gen_timezones.py from the IANA rules of tzdata %s" % version)
    out.append("// (year %d; rows 17 and 51: years %d and %d).  Do not edit." % (
        RULES_YEAR, RULES_YEAR_OF_ROW[17], RULES_YEAR_OF_ROW[51]))
    out.append('#include "keywordTables.h"')
    out.append("")
    out.append("const struct_timezone g_timezones[g_timezonesCount + 1] = {")
    out.extend(lines)
    out.append("    {nullptr, 0, nullptr, {}, 0, nullptr, {}, 0},")
    out.append("};")
    out.append("")
    text = "\n".join(out)
    tmp = args.output + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(tmp, args.output)


if __name__ == "__main__":
    main()
