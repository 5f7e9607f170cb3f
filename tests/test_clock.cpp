/*
 * Derives the date texts, the environment for started programs and the in-process clock from one
 * moment, so that they agree with each other. MomentSeconds reads and parses the moment on each
 * call, and FieldsAt adds an offset and splits the sum back into calendar fields for the
 * formatting functions. Both treat local time as if it were UTC, so the machine's time zone and
 * daylight saving never enter.
 */
#include "tests/test_clock.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace keld::test {

namespace {

// The moment as seconds of its local time read as if it were UTC, the
// way the programs' clocks count.
time_t MomentSeconds() {
  const char* set = std::getenv("KELD_TEST_CLOCK");
  // An empty variable counts as unset and gives the default moment.
  const std::string text = set && *set ? set : "2026-12-22 10:00:00";
  ClockReading r;
  if (!ParseClockText(text, r))
    throw std::runtime_error("KELD_TEST_CLOCK: not a date and time: " + text);
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0: 2026-12-22 is stored as 126, 11, 22.
  t.tm_year = r.year - 1900;
  t.tm_mon = r.month - 1;
  t.tm_mday = r.day;
  t.tm_hour = r.hour;
  t.tm_min = r.minute;
  t.tm_sec = r.second;
  return timegm(&t);
}

// The offset is added in seconds before the split, so month ends, leap days and year ends carry
// over by themselves; a negative offset goes back.
struct tm FieldsAt(int offsetSeconds) {
  const time_t at = MomentSeconds() + offsetSeconds;
  struct tm t;
  gmtime_r(&at, &t);
  return t;
}

}  // namespace

std::string TestClockText(int offsetSeconds) {
  const struct tm t = FieldsAt(offsetSeconds);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
  return text;
}

std::string TestDate() { return TestDateAfter(0); }

std::string TestDateAfter(int days) { return TestDateAt(days * 86400); }

std::string TestDateAt(int offsetSeconds) {
  const struct tm t = FieldsAt(offsetSeconds);
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday,
                t.tm_year + 1900);
  return text;
}

// Drops the century: "12-22-2026" gives "12-22-" and, from index 8, "26".
std::string TestShortDate() {
  const std::string date = TestDate();
  return date.substr(0, 6) + date.substr(8);
}

std::map<std::string, std::string> TestClockEnv(const std::string& rate,
                                                int offsetSeconds) {
  return {{"KELD_CLOCK", TestClockText(offsetSeconds)},
          {"KELD_CLOCK_RATE", rate}};
}

keld::Clock TestClock(double rate) {
  const struct tm t = FieldsAt(0);
  keld::Clock clock;
  RunClockFrom(clock, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
               t.tm_min, t.tm_sec, rate);
  return clock;
}

::testing::AssertionResult StampWithin(const std::string& text, int from,
                                       int to) {
  struct tm t = {};
  char sep = 0;
  if (std::sscanf(text.c_str(), "%2d-%2d-%4d%c%2d:%2d:%2d", &t.tm_mon,
                  &t.tm_mday, &t.tm_year, &sep, &t.tm_hour, &t.tm_min,
                  &t.tm_sec) != 7)
    return ::testing::AssertionFailure()
           << "no date and time at the start of \"" << text << "\"";
  t.tm_mon -= 1;
  t.tm_year -= 1900;
  const long after = static_cast<long>(timegm(&t) - MomentSeconds());
  // Both bounds are included: with the moment at 10:00:00, a stamp of 10:00:05 gives 5 and passes
  // for 0 to 5.
  if (after >= from && after <= to) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "\"" << text << "\" is " << after << " s after " << TestClockText()
         << ", not " << from << " to " << to;
}

std::string OnStartDay(std::string text) {
  const std::string next = TestDateAfter(1), start = TestDate();
  // The search goes on behind each replacement, so text just put in is not read again.
  for (size_t at = 0; (at = text.find(next, at)) != std::string::npos;
       at += start.size())
    text.replace(at, next.size(), start);
  return text;
}

std::vector<std::string> OnStartDay(std::vector<std::string> lines) {
  for (std::string& line : lines) line = OnStartDay(line);
  return lines;
}

}  // namespace keld::test
