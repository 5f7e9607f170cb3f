/*
 * Supplies the time of day from a Clock that is set by hand, follows the system, or runs from a
 * chosen start at a chosen rate. ClockNowMs picks among these, and the readings and texts derive
 * from it. Its milliseconds count local time as if it were UTC, so gmtime_r and plain division
 * give local fields. SetClock, RunClockFrom and ClockFromEnvironment choose the mode;
 * WallClockSeconds and SteadyMilliseconds bypass the Clock.
 */
#include "common/host/clock.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace keld {

namespace {

// Adds the zone's offset to UTC: at two hours east, 10:00 UTC becomes the count for 12:00.
int64_t RealLocalMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t t = ts.tv_sec;
  struct tm local;
  localtime_r(&t, &local);
  return (static_cast<int64_t>(ts.tv_sec) + local.tm_gmtoff) * 1000 +
         ts.tv_nsec / 1000000;
}

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// timegm applies no time zone, matching the local-as-UTC count. It also carries fields over: 31
// February 2023 becomes 3 March.
int64_t MsFromFields(int year, int month, int day, int hour, int minute,
                     int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t)) * 1000;
}

}  // namespace

int64_t ClockNowMs(const Clock& clock) {
  if (clock.manual) return clock.manualMs;
  // A startMs of 0 stands for no chosen start. At rate 1 the system clock is read afresh, so
  // changes to it show at once.
  if (clock.startMs == 0 && clock.rate == 1.0) return RealLocalMs();
  int64_t start = clock.startMs != 0 ? clock.startMs : RealLocalMs();
  // Elapsed time comes from the monotonic clock, so setting the system clock does not disturb a
  // running one. At rate 60, 1000 ms elapsed add 60000 ms.
  return start + static_cast<int64_t>(
                     static_cast<double>(MonotonicMs() - clock.realStartMs) *
                     clock.rate);
}

ClockReading ReadClock(const Clock& clock) {
  int64_t ms = ClockNowMs(clock);
  time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm t;
  gmtime_r(&seconds, &t);
  ClockReading r;
  r.year = t.tm_year + 1900;
  r.month = t.tm_mon + 1;
  r.day = t.tm_mday;
  r.hour = t.tm_hour;
  r.minute = t.tm_min;
  r.second = t.tm_sec;
  // Truncates: 12345 ms leaves 345, giving 34 hundredths.
  r.hundredths = static_cast<int>((ms % 1000) / 10);
  r.weekday = t.tm_wday;
  return r;
}

double SecondsOfDay(const Clock& clock) {
  // 86400000 is the milliseconds in a day; the count begins at a midnight, so the remainder is the
  // time since local midnight.
  int64_t ms = ClockNowMs(clock) % 86400000;
  // The integer division cuts to hundredths before the conversion: 12345 ms becomes 1234, then
  // 12.34.
  return static_cast<double>(ms / 10) / 100.0;
}

int WholeSecondOfDay(const Clock& clock) {
  return static_cast<int>((ClockNowMs(clock) % 86400000) / 1000);
}

int MinuteOfDay(const Clock& clock) { return WholeSecondOfDay(clock) / 60; }

std::string DateText(const Clock& clock) {
  ClockReading r = ReadClock(clock);
  // Room for any int, so the compiler can prove nothing is cut.
  char b[40];
  std::snprintf(b, sizeof b, "%02d-%02d-%04d", r.month, r.day, r.year);
  return b;
}

std::string TimeText(const Clock& clock) {
  ClockReading r = ReadClock(clock);
  char b[40];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", r.hour, r.minute, r.second);
  return b;
}

void SetClock(Clock& clock, int year, int month, int day, int hour, int minute,
              int second, int hundredths) {
  clock.manual = true;
  clock.manualMs =
      MsFromFields(year, month, day, hour, minute, second) + hundredths * 10;
}

// Moves only a manual clock; otherwise the call has no effect. Fractions of a millisecond are
// dropped.
void AdvanceClock(Clock& clock, double seconds) {
  if (clock.manual) clock.manualMs += static_cast<int64_t>(seconds * 1000.0);
}

// A manual clock jumps ahead without sleeping. Otherwise the pause is measured in the clock's own
// time: 1000 ms at rate 10 sleep 100 real ms.
void ClockIdle(Clock& clock, int milliseconds) {
  if (milliseconds <= 0) return;
  if (clock.manual) {
    clock.manualMs += milliseconds;
    return;
  }
  double real = milliseconds / (clock.rate > 0 ? clock.rate : 1.0);
  std::this_thread::sleep_for(
      std::chrono::microseconds(static_cast<int64_t>(real * 1000.0)));
}

int64_t WallClockSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

// Counts from an arbitrary origin, so only differences between two readings mean anything.
int64_t SteadyMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void RunClockFrom(Clock& clock, int year, int month, int day, int hour,
                  int minute, int second, double rate) {
  clock.manual = false;
  clock.startMs = MsFromFields(year, month, day, hour, minute, second);
  clock.realStartMs = MonotonicMs();
  clock.rate = rate;
}

bool ParseClockText(const std::string& text, ClockReading& r) {
  char sep = 0;
  // %c takes exactly one character and, unlike %d, does not skip blanks, so the separator can be
  // checked. On failure `r` may be partly filled; hundredths and weekday are not set here.
  int n = std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%d", &r.year, &r.month,
                      &r.day, &sep, &r.hour, &r.minute, &r.second);
  if (n != 7 || (sep != ' ' && sep != 'T')) return false;
  return r.month >= 1 && r.month <= 12 && r.day >= 1 && r.day <= 31 &&
         r.hour >= 0 && r.hour <= 23 && r.minute >= 0 && r.minute <= 59 &&
         r.second >= 0 && r.second <= 59;
}

// An empty variable counts as unset. The start is handled first, keeping the present rate, so that
// a rate given as well then applies from that start.
bool ClockFromEnvironment(Clock& clock, std::string* error) {
  const char* start = std::getenv("KELD_CLOCK");
  const char* rate = std::getenv("KELD_CLOCK_RATE");
  if (start && *start) {
    ClockReading r;
    if (!ParseClockText(start, r)) {
      if (error)
        *error = std::string("KELD_CLOCK: not a date and time: ") + start;
      return false;
    }
    RunClockFrom(clock, r.year, r.month, r.day, r.hour, r.minute, r.second,
                 clock.rate);
  }
  if (rate && *rate) {
    char* end = nullptr;
    double v = std::strtod(rate, &end);
    // Rejects text without a number, trailing characters as in "2x", and values outside the range;
    // !(v > 0) also catches NaN.
    if (end == rate || *end != 0 || !(v > 0) || v > 100000) {
      if (error) *error = std::string("KELD_CLOCK_RATE: not a rate: ") + rate;
      return false;
    }
    // With a rate but no start, the clock is anchored at the present moment, so it departs from
    // real time only from here on.
    if (clock.startMs == 0) {
      clock.startMs = RealLocalMs();
      clock.realStartMs = MonotonicMs();
    }
    clock.rate = v;
  }
  return true;
}

}  // namespace keld
