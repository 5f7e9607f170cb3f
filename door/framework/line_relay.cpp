#include "door/framework/line_relay.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/host/clock.h"
#include "common/host/descriptors.h"
#include "common/host/serial_device.h"
#include "door/framework/caller_line.h"
#include "door/framework/door.h"

namespace keld {

namespace {

// What each side of the socket pair buffers: the program's output waits
// there only until the line takes it, and a receiver's request to resend
// from an earlier place must not find a long backlog still on its way.
constexpr int kSocketBufferBytes = 16384;
// The caller's bytes held for a program that is not reading them.
constexpr size_t kHeldForProgram = 4096;
constexpr int kFlushRoundMs = 10;
// How long the relay keeps looking, without sleeping, after bytes last
// moved.  A pseudo-terminal holds only some 15 KB, which a fast receiver
// empties in about a tenth of a millisecond: a relay that sleeps until
// the line has room and is woken again comes back to a line that has
// stood empty for much of that time.  The sender straight on the line is
// woken the same way but has only itself to wake; the relay's sleep adds
// a second wake-up to every refill, and the transfer went a fifth slower
// for it.  Looking on for a little while the bytes flow hides both; once
// nothing has moved for this long the relay sleeps as before, so a slow
// line costs no more than this after each of its moves.
constexpr auto kKeepLooking = std::chrono::microseconds(50);

// How long after the sender's first closing header its repeats are held
// back even before the receiver has answered it (see FilterClosing).
constexpr int kRepeatHoldMs = 2000;

// Watches a side's bytes for the end of a session: the hex header ZFIN
// ("**", ZDLE, "B", type 08, then 14 more bytes: position, CRC, CR and LF
// with its high bit), and the "OO" the sender must write after it.  Hex
// digits are lower case, so no "O" belongs to a header.
struct SessionEnd {
  static constexpr char kZfin[] =
      "**\x18"
      "B08";
  static constexpr int kLength = 6;
  static constexpr int kTailLength = 14;
  int matched = 0;
  bool sawZfin = false;     // a ZFIN has begun
  int tail = 0;             // bytes of the last ZFIN after its type
  bool headerDone = false;  // the first ZFIN has gone by whole
  int oAfter = 0;           // "O"s after the last ZFIN

  void Step(char c) {
    if (sawZfin) {
      if (tail < kTailLength) {
        if (++tail == kTailLength) headerDone = true;
      } else if (c == 'O' && oAfter < 2) {
        ++oAfter;
      }
    }
    if (c == kZfin[matched]) {
      if (++matched == kLength) {
        sawZfin = true;
        tail = 0;
        oAfter = 0;
        matched = 0;
      }
    } else if (c == '*') {
      matched = matched == 2 ? 2 : 1;
    } else {
      matched = 0;
    }
  }
  // Steps through the bytes up to the first ZFIN's start and gives where
  // it stopped (the bytes' size when there is none).
  size_t ScanToZfin(const char* data, size_t size) {
    const char* p = data;
    const char* end = data + size;
    while (p < end && !sawZfin) {
      // Between headers only a "*" can begin one: skip to the next.
      if (matched == 0) {
        p = static_cast<const char*>(std::memchr(p, '*', end - p));
        if (!p) return size;
      }
      Step(*p++);
    }
    return static_cast<size_t>(p - data);
  }
  // The bytes of "OO" the caller's side is still owed.
  int Missing() const { return sawZfin ? 2 - oAfter : 0; }
};

struct Relay {
  Door& door;
  const LineRunTimes& times;
  LineRunResult& out;
  int socket = -1;
  LineDevice* line = nullptr;
  int inFd = -1, outFd = -1;
  bool lineFds = false;
  bool programOpen = true;   // its output has not reached its end yet
  bool inputOpen = true;     // it may still take input
  bool socketEmpty = false;  // the last read found nothing waiting
  bool dropping = false;     // the caller is gone: nothing more for him
  std::string toProgram;
  SessionEnd end;          // in the sender's bytes
  SessionEnd answer;       // in the caller's, once the sender's ZFIN has gone
  bool answered = false;   // the caller's receiver has answered that ZFIN
  int64_t closedAtMs = 0;  // when the sender's first ZFIN had gone by
  // The program's bytes read and not yet taken by the line: a batch goes
  // to the line in as few writes as it takes, past the transmit ring
  // while that is empty.
  char batch[65536];
  size_t batchFrom = 0, batchTo = 0;
  // What the last wait found ready.
  bool socketReadable = true, programEnded = true;
  // The program's output is streaming: the last wait was ended by it.
  // The line is then left out of the next wait (a look at a terminal
  // costs the kernel more than a read), which wakes within a round to
  // hear the caller; the line is read at every round anyway.
  bool streaming = false;

  Relay(Door& d, const LineRunTimes& t, LineRunResult& r, int fd)
      : door(d), times(t), out(r), socket(fd), line(d.line.device.get()) {
    lineFds = line && line->Fds(inFd, outFd);
  }

  bool Delivering() const { return line && !dropping && !door.line.discarding; }
  int RingHeld() const {
    return line ? kSerialRingSize - line->TransmitRoom() : 0;
  }
  bool BatchHeld() const { return batchFrom < batchTo; }

  // Hands the batch to the line as far as it takes it now: straight to
  // the line, the rest into the transmit ring.  True when any byte went.
  bool PushBatch() {
    if (!BatchHeld()) return false;
    if (!Delivering()) {
      batchFrom = batchTo;
      return false;
    }
    const size_t before = batchFrom;
    std::string_view rest(batch + batchFrom, batchTo - batchFrom);
    const long n = line->WriteNow(rest);
    if (n > 0) batchFrom += static_cast<size_t>(n);
    rest.remove_prefix(n > 0 ? static_cast<size_t>(n) : 0);
    const size_t k =
        std::min(rest.size(), static_cast<size_t>(line->TransmitRoom()));
    if (k > 0 && line->Send(rest.substr(0, k)) == 0) batchFrom += k;
    out.toCaller += static_cast<long long>(batchFrom - before);
    return batchFrom > before;
  }

  // The program's bytes to the line, batch after batch, until the line
  // takes no more or the program has nothing more now.
  bool MoveOut() {
    bool moved = PushBatch();
    socketEmpty = false;
    while (!BatchHeld() && programOpen && socketReadable) {
      const long n = ReadAvailable(socket, batch, sizeof batch);
      if (n <= 0) {
        socketEmpty = true;
        socketReadable = false;
        if (n < 0) programOpen = false;
        break;
      }
      batchFrom = 0;
      batchTo = FilterClosing(batch, static_cast<size_t>(n));
      moved = PushBatch() || moved;
    }
    return moved;
  }

  // The session's end as the sender writes it: its first ZFIN goes to
  // the caller, and the "OO" after it, but a ZFIN it repeats before the
  // "OO" does not while the caller's receiver has answered the first (or
  // for kRepeatHoldMs after it).  lrzsz's sz repeats its ZFIN at once
  // when it reads an earlier frame of the receiver's (an acknowledgement
  // of its window) where it waits for the answer; a strict receiver
  // (zmodem.js) takes anything but "OO" after its ZFIN for a broken
  // session, and rz answers each repeat with a ZFIN of its own.  Gives
  // the bytes kept, moved to the front.
  size_t FilterClosing(char* data, size_t size) {
    size_t kept = end.sawZfin ? 0 : end.ScanToZfin(data, size);
    for (size_t i = kept; i < size; ++i) {
      const char c = data[i];
      const bool closed = end.headerDone;
      end.Step(c);
      if (!closed && end.headerDone) closedAtMs = SteadyMilliseconds();
      if (closed && c != 'O' &&
          (answered || SteadyMilliseconds() - closedAtMs < kRepeatHoldMs))
        continue;
      data[kept++] = c;
    }
    return kept;
  }

  // The caller's bytes to the program, as far as it takes them.
  bool MoveIn() {
    if (!line) return false;
    bool moved = false;
    char c;
    while (toProgram.size() < kHeldForProgram && line->Take(c)) {
      if (end.headerDone && !answered) {
        answer.Step(c);
        answered = answer.sawZfin;
      }
      toProgram += c;
      moved = true;
    }
    if (!toProgram.empty() && inputOpen && !dropping) {
      const long n = WriteAvailable(socket, toProgram.data(), toProgram.size());
      if (n < 0) inputOpen = false;
      if (n > 0) {
        toProgram.erase(0, static_cast<size_t>(n));
        out.fromCaller += n;
      }
    }
    if (!inputOpen || dropping) toProgram.clear();
    return moved;
  }

  bool CarrierGone() { return line && !(line->ModemStatus() & kModemCarrier); }

  // Waits until a descriptor of the relay is ready or `ms` have passed,
  // and notes what is.  True when the wait was cut short by a hang-up, an
  // error or a signal.
  bool Wait(int ms, bool watchProgram, int endFd) {
    DescriptorWatch w[5];
    size_t n = 0;
    int readAt = -1, endAt = -1;
    if (watchProgram) {
      if (programOpen && !BatchHeld()) {
        readAt = static_cast<int>(n);
        w[n++] = {socket, false};
      }
      if (!toProgram.empty() && inputOpen && !dropping) w[n++] = {socket, true};
    }
    const bool lineFull = RingHeld() > 0 || BatchHeld();
    if (lineFds && !dropping && (lineFull || !streaming)) {
      if (toProgram.size() < kHeldForProgram) w[n++] = {inFd, false};
      if (lineFull) w[n++] = {outFd, true};
    }
    if (streaming && !lineFull) ms = std::min(ms, kFlushRoundMs);
    if (endFd >= 0) {
      endAt = static_cast<int>(n);
      w[n++] = {endFd, false};
    }
    const WaitEnd e = WaitForDescriptors(
        w, n, static_cast<int64_t>(std::max(ms, 1)) * 1000000);
    streaming = readAt >= 0 && w[readAt].ready;
    if (streaming) socketReadable = true;
    if (endAt >= 0 && w[endAt].ready) programEnded = true;
    // Without a line to wait on, the program is looked at every round.
    if (!lineFds) socketReadable = true;
    return e != WaitEnd::kReady;
  }
};

int64_t Elapsed(int64_t since) { return SteadyMilliseconds() - since; }

// From the start to the program's end: bytes relayed both ways, the
// carrier and the line's progress watched, the hook called.
void RelayWhileRunning(Relay& r, RunningProgram& program,
                       const std::function<void()>& hook, int hookEveryMs) {
  const LineRunTimes& times = r.times;
  constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  int64_t now = SteadyMilliseconds();
  int64_t nextCheck = now + times.carrierCheckMs;
  int64_t nextHook = hook ? now + std::max(1, hookEveryMs) : kNever;
  int64_t lastMove = now;
  int64_t termAt = kNever;
  std::chrono::steady_clock::time_point lastMoved{};  // no move yet
  bool ended = false, killed = false;
  auto stop = [&](bool& why) {
    why = true;
    r.dropping = true;
    r.socketReadable = true;  // what it still writes is read and dropped
    if (termAt == kNever) {
      SignalProgram(program, false);
      termAt = SteadyMilliseconds();
    }
  };
  for (;;) {
    bool moved = r.MoveOut();
    if (r.line && !r.dropping) moved = r.line->Pump() || moved;
    moved = r.MoveIn() || moved;
    // Without a pidfd the program is looked for every round; with one,
    // when it says so or the program's output has reached its end.
    if (!ended && (r.programEnded || !r.programOpen || program.endFd < 0)) {
      r.programEnded = false;
      ended = ProgramEnded(program, r.out.program);
    }
    // Once it has ended, all it wrote is in the socket: the relay is
    // through when that is read and the line has taken it.
    if (ended) {
      r.socketReadable = true;
      r.MoveOut();
      if ((r.socketEmpty || !r.programOpen) && !r.BatchHeld() &&
          (r.RingHeld() == 0 || !r.Delivering()))
        return;
    }
    now = SteadyMilliseconds();
    if (moved) lastMove = now;
    // While the bytes flow the next round comes at once (the program's
    // socket read again as well), not after a sleep.
    bool looking = false;
    if (!ended && !r.dropping) {
      const auto at = std::chrono::steady_clock::now();
      if (moved) lastMoved = at;
      looking = at - lastMoved < kKeepLooking;
    }
    if (!r.dropping && now >= nextCheck) {
      nextCheck = now + times.carrierCheckMs;
      if (r.CarrierGone()) stop(r.out.carrierLost);
    }
    if (!r.dropping && times.stallSeconds > 0 &&
        now - lastMove >= static_cast<int64_t>(times.stallSeconds) * 1000)
      stop(r.out.stalled);
    if (!ended && !killed && termAt != kNever &&
        now - termAt >= times.stopGraceMs) {
      SignalProgram(program, true);
      killed = true;
    }
    if (hook && now >= nextHook) {
      hook();
      nextHook = SteadyMilliseconds() + std::max(1, hookEveryMs);
    }
    if (looking) {
      r.socketReadable = true;
      // A hang-up signal cuts no wait short here: it is looked at at once,
      // as after a wait it interrupted.
      if (SerialHangupSignalled()) nextCheck = 0;
      continue;
    }
    int64_t until = std::min(nextCheck, nextHook);
    if (termAt != kNever && !killed)
      until = std::min(until, termAt + times.stopGraceMs);
    if (ended || program.endFd < 0)
      until = std::min(until, now + kFlushRoundMs);
    const int ms = static_cast<int>(
        std::clamp<int64_t>(until - now, 1, std::max(1, times.carrierCheckMs)));
    // A hang-up (or a signal: SIGHUP) is looked at at once.
    if (r.Wait(ms, true, ended ? -1 : program.endFd)) nextCheck = 0;
  }
}

// Waits until the line has sent all it holds, the kernel's queue of a
// real port included (the quiet time counts from the last byte's going).
void FlushLine(Relay& r) {
  int64_t lastMove = SteadyMilliseconds();
  int held = r.line->TransmitStatus();
  while (held > 0 && r.Delivering()) {
    r.line->Pump();
    if (r.CarrierGone()) {
      r.out.carrierLost = true;
      r.dropping = true;
      return;
    }
    const int now = r.line->TransmitStatus();
    if (now < held) lastMove = SteadyMilliseconds();
    held = now;
    if (held == 0) return;
    if (r.times.stallSeconds > 0 &&
        Elapsed(lastMove) >=
            static_cast<int64_t>(r.times.stallSeconds) * 1000) {
      r.out.stalled = true;
      r.dropping = true;
      return;
    }
    r.Wait(kFlushRoundMs, false, -1);
  }
}

// Drops what the caller's side says until it has been quiet for quietMs
// (at most quietLimitMs in all).
void AwaitQuiet(Relay& r) {
  const int64_t begin = SteadyMilliseconds();
  int64_t lastHeard = begin;
  for (;;) {
    r.line->Pump();
    char c;
    bool heard = false;
    while (r.line->Take(c)) {
      ++r.out.dropped;
      heard = true;
    }
    if (heard) lastHeard = SteadyMilliseconds();
    if (Elapsed(lastHeard) >= r.times.quietMs ||
        Elapsed(begin) >= r.times.quietLimitMs)
      return;
    if (r.CarrierGone()) {
      r.out.carrierLost = true;
      return;
    }
    const int64_t left = std::min(r.times.quietMs - Elapsed(lastHeard),
                                  r.times.quietLimitMs - Elapsed(begin));
    r.Wait(static_cast<int>(std::clamp<int64_t>(left, 1, 100)), false, -1);
  }
}

}  // namespace

LineRunResult RunOnCallerLine(Door& door, ProgramRun run,
                              const LineRunTimes& times) {
  LineRunResult out;
  int mine = -1, theirs = -1;
  if (!OpenStreamPair(mine, theirs, kSocketBufferBytes)) {
    out.program.error = "no socket pair for the caller's line";
    return out;
  }
  run.inputFile.clear();
  run.outputFile.clear();
  run.inputFd = theirs;
  run.outputFd = theirs;
  run.ownSession = true;
  run.stopWhen = {};
  std::function<void()> hook = std::move(run.whileRunning);
  run.whileRunning = {};
  RunningProgram program;
  out.program = StartProgram(run, program);
  CloseDescriptor(theirs);
  if (!out.program.started) {
    CloseDescriptor(mine);
    return out;
  }

  Relay r(door, times, out, mine);
  RelayWhileRunning(r, program, hook, run.whileRunningMs);
  out.program.stopped = out.carrierLost || out.stalled;
  if (r.Delivering()) {
    const int owed = r.end.Missing();
    if (owed > 0) {
      r.line->Send(std::string_view("OO", static_cast<size_t>(owed)));
      out.closingWritten = true;
    }
    FlushLine(r);
  }
  if (r.Delivering() && out.toCaller > 0) AwaitQuiet(r);
  CloseDescriptor(mine);
  return out;
}

}  // namespace keld
