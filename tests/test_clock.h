// The moment of the process tests: every program a test starts sets its
// clock to it (KELD_CLOCK), and so does the processing a test runs in its
// own process, so nothing a test expects depends on the day, the hour or
// the time zone of the machine it runs on.
//
// It is "2026-12-22 10:00:00" unless KELD_TEST_CLOCK names another
// moment in the same form; `make test-dates` moves it to the hard ones
// (the last seconds of a year, a leap day, past 2038).  A clock that
// starts in the last seconds of a day passes midnight while a test runs,
// so a date written during a test is the start's date or the next one:
// OnStartDay reads the next day's date text as the start's.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/host/clock.h"

namespace keld::test {

// "YYYY-MM-DD HH:MM:SS" of the moment, or of `offsetSeconds` after it.
std::string TestClockText(int offsetSeconds = 0);
// The start's date as the programs write it, "MM-DD-YYYY".
std::string TestDate();
// The date `days` after (or before) the start's, "MM-DD-YYYY".
std::string TestDateAfter(int days);
// The date `offsetSeconds` after the moment, "MM-DD-YYYY".
std::string TestDateAt(int offsetSeconds);
// The start's date in the lists' short form, "MM-DD-YY".
std::string TestShortDate();
// The environment of a started program: its clock starts at the moment
// (or `offsetSeconds` after it) and runs `rate` times as fast as the real
// one.
std::map<std::string, std::string> TestClockEnv(const std::string& rate = "20",
                                                int offsetSeconds = 0);
// Whether the stamp at the start of `text` ("MM-DD-YYYY", one separator,
// "HH:MM:SS") lies from `from` to `to` seconds after the moment.
::testing::AssertionResult StampWithin(const std::string& text, int from,
                                       int to);
// A running clock for processing done in the test's own process, started
// at the moment.
keld::Clock TestClock(double rate = 1.0);
// The text with every date of the day after the start read as the
// start's date.
std::string OnStartDay(std::string text);
std::vector<std::string> OnStartDay(std::vector<std::string> lines);

}  // namespace keld::test
