// The one clock of a program: seconds of the day with hundredths, the date,
// the time and the day of the week, all read from the same source.
//
// A clock runs in one of two ways:
//  - real: the machine's local time, optionally started at a set moment and
//    run faster (the KELD_CLOCK and KELD_CLOCK_RATE test settings);
//  - manual: stands still at a set moment until a test advances it, and
//    every ClockIdle advances it by the idle time instead of sleeping, so
//    loops that wait for the clock finish at once.
//
// Which time counts: every date and time the programs write, show or count
// with (log lines, request and waiting-list dates, the caller's minutes,
// waits and time-outs) comes from the program's Clock.  The age of a file
// (a lock's staleness) is its modification time against the machine's
// wall clock, WallClockSeconds, because the file system stamps files with
// that clock; a Clock, which a test or KELD_CLOCK may set to any day, is
// never compared with a file's time.  A date stamp copied with a file is
// kept as it was.
#pragma once

#include <cstdint>
#include <string>

namespace keld {

struct Clock {
  bool manual = false;
  // Manual mode: the moment shown, in milliseconds of local time since
  // 1970-01-01 00:00 (local time treated as if it were UTC).
  int64_t manualMs = 0;
  // Real mode: local time = startMs + (now - realStartMs) * rate; when
  // startMs is 0 the machine's own local time is used.
  int64_t startMs = 0;
  int64_t realStartMs = 0;
  double rate = 1.0;
};

struct ClockReading {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  int weekday = 4;  // 0 Sunday .. 6 Saturday
};

// Local milliseconds since 1970 as the clock shows them now.
int64_t ClockNowMs(const Clock& clock);
ClockReading ReadClock(const Clock& clock);

// Seconds since midnight with hundredths (0 .. 86399.99).
double SecondsOfDay(const Clock& clock);
// Whole seconds since midnight, rounded down.
int WholeSecondOfDay(const Clock& clock);
// Minutes since midnight, rounded down.
int MinuteOfDay(const Clock& clock);

// "MM-DD-YYYY" and "HH:MM:SS" (24-hour clock).
std::string DateText(const Clock& clock);
std::string TimeText(const Clock& clock);

// Puts the clock into manual mode at the given local moment.
void SetClock(Clock& clock, int year, int month, int day, int hour, int minute,
              int second, int hundredths = 0);
// Puts the clock into real mode, starting at the given local moment now
// and running `rate` clock seconds in one real second.
void RunClockFrom(Clock& clock, int year, int month, int day, int hour,
                  int minute, int second, double rate = 1.0);
// Moves a manual clock on (a real clock is not changed).
void AdvanceClock(Clock& clock, double seconds);

// Lets time pass while a program waits for something: sleeps for real, or
// advances a manual clock by the same amount.
void ClockIdle(Clock& clock, int milliseconds);

// The machine's wall clock in seconds since 1970-01-01 00:00 UTC: the clock
// file times are measured against, never a program's Clock.
int64_t WallClockSeconds();

// The machine's steady clock in milliseconds (from an arbitrary start):
// for the timers of a protocol that runs in real time with its peer on
// the line (the Zmodem sender and the caller's receiver), whatever a
// program's Clock shows or how fast a test runs it.
int64_t SteadyMilliseconds();

// Reads "YYYY-MM-DD HH:MM:SS" (or with "T" between date and time).
bool ParseClockText(const std::string& text, ClockReading& reading);

// Applies the test settings KELD_CLOCK (start moment, then running) and
// KELD_CLOCK_RATE (how many clock seconds pass in one real second) from the
// environment.  Returns false with a message for a malformed setting.
bool ClockFromEnvironment(Clock& clock, std::string* error);

}  // namespace keld
