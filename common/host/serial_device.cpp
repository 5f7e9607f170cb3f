// The serial driver over file descriptors; see serial_device.h.
#include "common/host/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/text/text.h"

namespace keld {

namespace {

// ---- Rates ---------------------------------------------------------------

struct RateEntry {
  long bitsPerSecond;
  speed_t speed;  // B0 where termios has no constant for it
};

// The rates SerialOpen accepts. An entry with B0 (2000, 14400) is valid to ask for, but OpenDevice
// then leaves the line at the speed it already had. The guarded entries exist only where the
// platform's termios defines the constant.
constexpr RateEntry kRates[] = {
    {50, B50},           {75, B75},       {110, B110},       {134, B134},
    {150, B150},         {200, B200},     {300, B300},       {600, B600},
    {1200, B1200},       {1800, B1800},   {2000, B0},        {2400, B2400},
    {4800, B4800},       {9600, B9600},   {14400, B0},       {19200, B19200},
    {38400, B38400},     {57600, B57600}, {115200, B115200},
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

// Takes a rate in either notation: -96 becomes 9600 and finds B9600. Null means the rate is not in
// the table, which SerialOpen reports as kSerialBadRate.
const RateEntry* FindRate(long rate) {
  long bps = SerialBitsPerSecond(rate);
  for (const RateEntry& e : kRates) {
    if (e.bitsPerSecond == bps) return &e;
  }
  return nullptr;
}

// ---- Signals and what exit puts back -------------------------------------

volatile sig_atomic_t gHangupSignal = 0;
bool gSignalsInstalled = false;

// Serves both SIGHUP and SIGTERM. A handler can interrupt the program anywhere, so it does no more
// than set the flag; ModemBits later turns the flag into a lost carrier.
extern "C" void RecordHangup(int) { gHangupSignal = 1; }

// The handlers stay for the rest of the program once a port was open: a
// BBS that sends SIGHUP and then SIGTERM must not kill the door while the
// close that the first signal started writes the drop file back.
void InstallSignals() {
  if (gSignalsInstalled) return;
  gSignalsInstalled = true;
  struct sigaction record {};
  record.sa_handler = RecordHangup;
  sigemptyset(&record.sa_mask);
  // Interrupted reads and writes resume by themselves where the system allows it; poll is not
  // among them and still returns EINTR, so a wait in poll notices the signal.
  record.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &record, nullptr);
  sigaction(SIGTERM, &record, nullptr);
  struct sigaction ignore {};
  // With SIGPIPE ignored, writing to a closed pipe or socket fails with EPIPE, which the write
  // paths record as a hang-up instead of the program being killed.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

// One descriptor's state to put back at exit when close did not run.
struct SavedFd {
  // -1 marks a free entry; likewise -1 in flags means there are no flags to restore.
  int fd = -1;
  bool hasMode = false;
  struct termios mode {};
  int flags = -1;
};

// A port uses at most two entries, one for each direction, since a descriptor's mode and flags
// share an entry.
constexpr int kSavedMax = 8;
SavedFd gSaved[kSavedMax];
bool gAtExitRegistered = false;

// Runs on a normal exit and handles whatever PutLineBack has not already restored and forgotten. A
// process killed by a signal does not get here.
void RestoreSavedAtExit() {
  for (SavedFd& s : gSaved) {
    if (s.fd < 0) continue;
    if (s.hasMode) tcsetattr(s.fd, TCSANOW, &s.mode);
    if (s.flags >= 0) fcntl(s.fd, F_SETFL, s.flags);
    s.fd = -1;
  }
}

// An existing entry for the descriptor is looked for first, so that RememberMode and RememberFlags
// fill the same one. Null means the table is full; the callers then go on without an exit-time
// restore for that descriptor.
SavedFd* SavedEntry(int fd) {
  for (SavedFd& s : gSaved) {
    if (s.fd == fd) return &s;
  }
  for (SavedFd& s : gSaved) {
    if (s.fd < 0) {
      s = SavedFd{};
      s.fd = fd;
      return &s;
    }
  }
  return nullptr;
}

void RememberMode(int fd, const struct termios& mode) {
  if (!gAtExitRegistered) {
    gAtExitRegistered = true;
    std::atexit(RestoreSavedAtExit);
  }
  if (SavedFd* s = SavedEntry(fd)) {
    s->hasMode = true;
    s->mode = mode;
  }
}

void RememberFlags(int fd, int flags) {
  if (!gAtExitRegistered) {
    gAtExitRegistered = true;
    std::atexit(RestoreSavedAtExit);
  }
  if (SavedFd* s = SavedEntry(fd)) s->flags = flags;
}

// Has to run before the descriptor is closed: the number can be given to another file, and the
// exit handler would then change that file's state.
void ForgetSaved(int fd) {
  for (SavedFd& s : gSaved) {
    if (s.fd == fd) s.fd = -1;
  }
}

// ---- Rings ---------------------------------------------------------------

size_t RingFree(const SerialRing& r) { return kSerialRingSize - r.count; }

// The caller makes sure that data fits in RingFree; nothing is checked here. The copy is split at
// the end of the buffer: in a ring of 8 with head 6 and count 1, three bytes go to index 7, then 0
// and 1.
void RingPush(SerialRing& r, std::string_view data) {
  size_t tail = (r.head + r.count) % kSerialRingSize;
  size_t first = std::min(data.size(), kSerialRingSize - tail);
  std::memcpy(r.bytes.data() + tail, data.data(), first);
  std::memcpy(r.bytes.data(), data.data() + first, data.size() - first);
  r.count += data.size();
}

void RingDrop(SerialRing& r, size_t n) {
  n = std::min(n, r.count);
  r.head = (r.head + n) % kSerialRingSize;
  r.count -= n;
  // An empty ring starts over at index 0, so the next fill has the whole buffer in one piece and
  // needs no split.
  if (r.count == 0) r.head = 0;
}

// Copies in up to two pieces, as RingPush does, and returns how many bytes there were: asking for
// 10 with 4 in the ring gives 4.
size_t RingTake(SerialRing& r, char* out, size_t n) {
  n = std::min(n, r.count);
  size_t first = std::min(n, kSerialRingSize - r.head);
  std::memcpy(out, r.bytes.data() + r.head, first);
  std::memcpy(out + first, r.bytes.data(), n - first);
  RingDrop(r, n);
  return n;
}

// ---- Slots and descriptors -----------------------------------------------

SerialSlot* FindSlot(SerialDriver& driver, int port) {
  // Port 0 marks a free slot, so without this range check a search for port 0 would return an
  // unused slot as if it were open.
  if (port < 1 || port > kSerialPortCount) return nullptr;
  for (SerialSlot& s : driver.slots) {
    if (s.port == port) return &s;
  }
  return nullptr;
}

const SerialSlot* FindSlot(const SerialDriver& driver, int port) {
  // The cast only reuses the search above, which changes nothing; the result is const again.
  return FindSlot(const_cast<SerialDriver&>(driver), port);
}

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK))
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void SetBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK))
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool IsSameTerminal(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  // The device number is compared, not the descriptor, so two separate opens of one terminal count
  // as the same.
  return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

// Raw mode: 8 bits (or the format asked for), no echo, no line editing,
// no signals from keys, no CR/LF translation either way, no XON/XOFF.
// VMIN 1 makes an empty non-blocking read report EAGAIN, so that a read of
// 0 bytes can only mean the line's end.
struct termios RawMode(const struct termios& from) {
  struct termios t = from;
  cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

void SetLineFormat(struct termios& t, int parity, int stopBits, int dataBits) {
  // The line's earlier format bits go first; otherwise, say, an old CSTOPB would survive a request
  // for one stop bit.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
  t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Relies on SerialOpen having limited dataBits to 5 to 8: 8 gives index 3, CS8. Any other value
  // would read outside the table.
  t.c_cflag |= kSizes[dataBits - 5];
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  switch (parity) {
    case kParityOdd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case kParityEven:
      t.c_cflag |= PARENB;
      break;
#ifdef CMSPAR
    case kParityMark:
      // With CMSPAR the parity bit is constant, and PARODD selects which: set for mark, clear for
      // space.
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case kParitySpace:
      t.c_cflag |= PARENB | CMSPAR;
      break;
#endif
    default:
      break;
  }
  // CLOCAL makes the driver ignore the carrier line, so a dropped carrier causes no hang-up on the
  // descriptor and has to be read through ModemBits. CREAD enables the receiver.
  t.c_cflag |= CLOCAL | CREAD;
  // Hardware handshaking starts off; SerialFlowControl turns it on.
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
}

std::string Failure(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

bool OpenDevice(SerialSlot& s, const RateEntry& rate, int parity, int stopBits,
                int dataBits, std::string* detail) {
  // O_NONBLOCK keeps the open itself from waiting for carrier, O_NOCTTY keeps the line from
  // becoming the controlling terminal, and O_CLOEXEC keeps it out of programs started later.
  int fd = open(s.line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (detail) *detail = Failure(s.line, errno);
    return false;
  }
  s.inFd = s.outFd = fd;
  s.ownsInFd = true;
  struct termios saved;
  // Something that is no terminal, such as a pipe or a plain file, is used as it is: it has no
  // mode to set or put back, and rate and format do not apply.
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
    s.kind = SerialLineKind::kOther;
    return true;
  }
  int lines = 0;
  // Only a line with modem signals answers TIOCMGET; a pseudo-terminal refuses it and is treated
  // as a plain terminal.
  s.kind = ioctl(fd, TIOCMGET, &lines) == 0 ? SerialLineKind::kSerialPort
                                            : SerialLineKind::kTerminal;
  struct termios t = RawMode(saved);
  SetLineFormat(t, parity, stopBits, dataBits);
  // Setting B0 would ask the driver to hang up, so for entries without a constant the speed is not
  // touched.
  if (rate.speed != B0) {
    cfsetispeed(&t, rate.speed);
    cfsetospeed(&t, rate.speed);
  }
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    if (detail) *detail = Failure(s.line + ": setting the line", errno);
    close(fd);
    s.inFd = s.outFd = -1;
    return false;
  }
  // Recorded only once the new mode is in force, so PutLineBack and the exit handler restore
  // nothing that was never changed.
  s.modeFd = fd;
  s.savedMode = saved;
  RememberMode(fd, saved);
  if (s.kind == SerialLineKind::kSerialPort) {
    int raise = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &raise);
  }
  return true;
}

// A private descriptor for an inherited terminal (its own open file, so
// O_NONBLOCK does not reach the BBS's descriptor); -1 when it cannot be
// reopened.
int ReopenTerminal(int fd) {
  // ttyname gives the terminal's device path; opening that path creates a new open file, whereas
  // dup would still share the flags.
  const char* name = ttyname(fd);
  if (!name) return -1;
  return open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Each direction gets a private descriptor if its terminal can be reopened, and otherwise the
// inherited one, whose flags are kept for restoring. Only unreadable flags make the open fail; a
// terminal that refuses raw mode is used in the mode it has.
bool OpenStdio(SerialSlot& s, std::string* detail) {
  s.kind = SerialLineKind::kStdio;
  // Flags first, before either descriptor changes: fds 0 and 1 may share
  // one open file (a socket), and the saved flags must be the BBS's own.
  int inFlags = fcntl(STDIN_FILENO, F_GETFL);
  int outFlags = fcntl(STDOUT_FILENO, F_GETFL);
  if (inFlags < 0 || outFlags < 0) {
    if (detail) *detail = Failure("stdio", errno);
    return false;
  }
  const bool inTerminal = isatty(STDIN_FILENO);
  const bool outTerminal = isatty(STDOUT_FILENO);
  if (inTerminal) s.inFd = ReopenTerminal(STDIN_FILENO);
  if (s.inFd >= 0) {
    s.ownsInFd = true;
  } else {
    s.inFd = STDIN_FILENO;
    s.sharedInFlags = inFlags;
  }
  if (outTerminal && inTerminal && s.ownsInFd &&
      IsSameTerminal(STDIN_FILENO, STDOUT_FILENO)) {
    // One terminal on both sides needs a single descriptor, so its mode is saved once and it is
    // closed once.
    s.outFd = s.inFd;
  } else {
    if (outTerminal) s.outFd = ReopenTerminal(STDOUT_FILENO);
    if (s.outFd >= 0) {
      s.ownsOutFd = true;
    } else {
      s.outFd = STDOUT_FILENO;
      s.sharedOutFlags = outFlags;
    }
  }
  if (s.sharedInFlags >= 0) {
    RememberFlags(STDIN_FILENO, s.sharedInFlags);
    fcntl(STDIN_FILENO, F_SETFL, s.sharedInFlags | O_NONBLOCK);
  }
  if (s.sharedOutFlags >= 0) {
    RememberFlags(STDOUT_FILENO, s.sharedOutFlags);
    // If fds 0 and 1 share an open file, the line above has already made it non-blocking and this
    // finds nothing to do.
    SetNonBlocking(STDOUT_FILENO);
  }
  struct termios saved;
  if (inTerminal && tcgetattr(s.inFd, &saved) == 0) {
    struct termios raw = RawMode(saved);
    if (tcsetattr(s.inFd, TCSANOW, &raw) == 0) {
      s.modeFd = s.inFd;
      s.savedMode = saved;
      RememberMode(s.inFd, saved);
    }
  }
  // A terminal's mode belongs to the device, not to the descriptor. If output were the same
  // terminal as input, tcgetattr would now return the raw mode just set, and saving that would
  // leave the terminal raw after the close.
  if (outTerminal && !IsSameTerminal(s.inFd, s.outFd) &&
      tcgetattr(s.outFd, &saved) == 0) {
    struct termios raw = RawMode(saved);
    if (tcsetattr(s.outFd, TCSANOW, &raw) == 0) {
      s.outModeFd = s.outFd;
      s.savedOutMode = saved;
      RememberMode(s.outFd, saved);
    }
  }
  return true;
}

// Undoes what OpenDevice or OpenStdio changed, guided by which fields they filled in. Modes and
// flags go back while the descriptors are still open, and each is forgotten before its number can
// be reused.
void PutLineBack(SerialSlot& s) {
  if (s.modeFd >= 0) {
    tcsetattr(s.modeFd, TCSANOW, &s.savedMode);
    ForgetSaved(s.modeFd);
  }
  if (s.outModeFd >= 0) {
    tcsetattr(s.outModeFd, TCSANOW, &s.savedOutMode);
    ForgetSaved(s.outModeFd);
  }
  if (s.sharedInFlags >= 0) {
    fcntl(s.inFd, F_SETFL, s.sharedInFlags);
    ForgetSaved(s.inFd);
  }
  if (s.sharedOutFlags >= 0) {
    fcntl(s.outFd, F_SETFL, s.sharedOutFlags);
    ForgetSaved(s.outFd);
  }
  // Inherited descriptors stay open for the process that shares them, and a descriptor used both
  // ways is closed once, through ownsInFd.
  if (s.ownsOutFd && s.outFd != s.inFd) close(s.outFd);
  if (s.ownsInFd) close(s.inFd);
}

// Whether the line itself says it has ended (the other side of a
// pseudo-terminal closed, a hung-up terminal, a closed pipe or socket).
// True when the same look found received bytes waiting in the kernel.
bool WatchHangup(SerialSlot& s) {
  if (s.hungUp) return false;
  // The output side asks for no events, because poll reports POLLHUP, POLLERR and POLLNVAL
  // unasked. The timeout of 0 makes this a look, not a wait.
  struct pollfd p[2] = {{s.inFd, POLLIN, 0}, {s.outFd, 0, 0}};
  int n = s.outFd == s.inFd ? 1 : 2;
  if (poll(p, static_cast<nfds_t>(n), 0) <= 0) return false;
  for (int i = 0; i < n; ++i) {
    if (p[i].revents & (POLLHUP | POLLERR | POLLNVAL)) s.hungUp = true;
  }
  return (p[0].revents & POLLIN) != 0;
}

// The modem-status bits of a slot whose line has just been watched.
int ModemBits(const SerialSlot& s) {
  int bits = 0;
  if (s.kind == SerialLineKind::kSerialPort) {
    int lines = 0;
    if (ioctl(s.inFd, TIOCMGET, &lines) == 0) {
      if (lines & TIOCM_CTS) bits |= kModemCts;
      if (lines & TIOCM_DSR) bits |= kModemDsr;
      if (lines & TIOCM_RNG) bits |= kModemRing;
      if (lines & TIOCM_CAR) bits |= kModemCarrier;
    }
  } else {
    // Lines without modem signals are reported as ready and connected until they hang up.
    bits = kModemCts | kModemDsr | kModemCarrier;
  }
  // The signal flag belongs to the whole program, so a SIGHUP or SIGTERM takes the carrier away
  // from every open port.
  if (s.hungUp || gHangupSignal) bits &= ~kModemCarrier;
  return bits;
}

// The transmit ring out, as far as the line takes it now.
bool PumpOut(SerialSlot& s) {
  bool moved = false;
  SerialRing& t = s.transmit;
  while (t.count > 0 && !s.hungUp) {
    size_t first = std::min(t.count, kSerialRingSize - t.head);
    // A queue that wraps goes out in one call as two pieces: in a ring of 8 with head 6 and count
    // 5, two bytes from index 6 and three from index 0.
    struct iovec iov[2] = {{t.bytes.data() + t.head, first},
                           {t.bytes.data(), t.count - first}};
    ssize_t n = writev(s.outFd, iov, t.count > first ? 2 : 1);
    if (n > 0) {
      RingDrop(t, static_cast<size_t>(n));
      s.sentSinceQuery += n;
      moved = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    s.hungUp = true;  // EIO, EPIPE, ECONNRESET: the line is gone
  }
  // Bytes for a line that has ended can never go out; dropping them lets
  // every wait for the queue end.
  if (s.hungUp) RingDrop(t, t.count);
  return moved;
}

// What the kernel holds for us into the receive ring.  A read that comes
// back shorter than asked for has emptied the kernel's buffer: reading on
// would only hear "nothing more" (one system call per key).  Bytes that
// arrive after it are taken by the next pump.
bool PumpIn(SerialSlot& s) {
  bool moved = false;
  SerialRing& r = s.receive;
  while (RingFree(r) > 0 && !s.hungUp) {
    size_t tail = (r.head + r.count) % kSerialRingSize;
    // A read can fill only up to the buffer's end. If it fills that span completely, the loop goes
    // round again and continues at the start of the buffer, as long as there is room.
    size_t span = std::min(RingFree(r), kSerialRingSize - tail);
    ssize_t n = read(s.inFd, r.bytes.data() + tail, span);
    if (n > 0) {
      r.count += static_cast<size_t>(n);
      moved = true;
      if (static_cast<size_t>(n) < span) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    s.hungUp = true;  // end of file or EIO
  }
  return moved;
}

}  // namespace

// ---- Operations ----------------------------------------------------------

std::string SerialLineSetting(const HostSettings& settings, int port) {
  // Port 3, for example, is looked up under COM3 and falls back to /dev/ttyS2, as Linux counts its
  // serial ports from 0.
  return HostSetting(settings, "COM" + std::to_string(port),
                     "/dev/ttyS" + std::to_string(port - 1));
}

long SerialBitsPerSecond(long rate) {
  // A negative rate counts in hundreds of bits per second: -1152 means 115200.
  if (rate < 0) return -rate * 100;
  return rate;
}

// Only checks the ranges of port and IRQ; the address is ignored and nothing is stored, since the
// line is opened by its path.
int SerialSetAddress(SerialDriver&, int port, int, int irq) {
  if (port < 1 || port > kSerialPortCount) return kSerialBadPort;
  if (irq < 0 || irq > 15) return kSerialBadIrq;
  return 0;
}

int SerialOpen(SerialDriver& driver, int port, const std::string& line,
               long rate, int parity, int stopBits, int dataBits,
               std::string* detail) {
  // All arguments are checked before an open port is touched, so a bad one leaves the earlier
  // connection working. A device that fails to open does not: by then the old connection has been
  // closed.
  if (port < 1 || port > kSerialPortCount) return kSerialBadPort;
  const RateEntry* entry = FindRate(rate);
  if (!entry) return kSerialBadRate;
  if (parity < kParityNone || parity > kParitySpace) return kSerialBadParity;
#ifndef CMSPAR
  if (parity == kParityMark || parity == kParitySpace) return kSerialBadParity;
#endif
  if (stopBits < 1 || stopBits > 2) return kSerialBadStopBits;
  if (dataBits < 5 || dataBits > 8) return kSerialBadDataBits;

  SerialSlot* slot = FindSlot(driver, port);
  if (slot) {
    SerialClose(driver, port);
  } else {
    for (SerialSlot& s : driver.slots) {
      if (s.port == 0) {
        slot = &s;
        break;
      }
    }
    if (!slot) return kSerialNoSlot;
  }

  // The slot is built in a local and moved into the driver only on success, so a failed open
  // leaves no half-filled slot behind.
  SerialSlot s;
  s.port = port;
  s.line = line;
  bool stdio = EqualsNoCase(TrimText(line), "stdio");
  bool ok = stdio ? OpenStdio(s, detail)
                  : OpenDevice(s, *entry, parity, stopBits, dataBits, detail);
  if (!ok) return kSerialNoDevice;
  s.receive.bytes.assign(kSerialRingSize, 0);
  s.transmit.bytes.assign(kSerialRingSize, 0);
  InstallSignals();
  *slot = std::move(s);
  return 0;
}

int SerialClose(SerialDriver& driver, int port) {
  SerialSlot* s = FindSlot(driver, port);
  if (!s) return kSerialBadPort;
  // One last attempt to send, taking only what the line accepts at this moment; bytes still queued
  // are dropped with the slot. A caller that needs them sent waits for SerialTransmitStatus to
  // reach 0 first. On a held port this does nothing.
  SerialPump(driver, port);
  PutLineBack(*s);
  *s = SerialSlot{};
  return 0;
}

bool SerialIsStdio(const SerialDriver& driver, int port) {
  const SerialSlot* s = FindSlot(driver, port);
  return s && s->kind == SerialLineKind::kStdio;
}

int SerialSend(SerialDriver& driver, int port, std::string_view bytes) {
  SerialSlot* s = FindSlot(driver, port);
  if (!s) return kSerialBadPort;
  // All or nothing: a block that does not fit is refused whole, so the caller can retry it without
  // sending part of it twice. Accepted bytes leave with a later pump.
  if (bytes.size() > RingFree(s->transmit)) return kSerialNoRoom;
  RingPush(s->transmit, bytes);
  return 0;
}

// Writes past the queue and returns how many bytes the line took, which may be fewer than given;
// the rest stays with the caller. 0 means nothing could go now, -1 that the line has ended.
long SerialWriteNow(SerialDriver& driver, int port, std::string_view bytes) {
  SerialSlot* s = FindSlot(driver, port);
  if (!s || s->hold) return 0;
  if (s->hungUp) return -1;
  // Bytes already queued have to go first; writing here would put the new ones ahead of them.
  if (s->transmit.count > 0 || bytes.empty()) return 0;
  for (;;) {
    const ssize_t n = write(s->outFd, bytes.data(), bytes.size());
    if (n >= 0) {
      s->sentSinceQuery += n;
      return static_cast<long>(n);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    s->hungUp = true;
    return -1;
  }
}

bool SerialPump(SerialDriver& driver, int port) {
  SerialSlot* s = FindSlot(driver, port);
  if (!s || s->hold) return false;
  const bool sent = PumpOut(*s);
  // PumpIn stands first because || would skip it whenever something had been sent.
  return PumpIn(*s) || sent;
}

bool SerialPumpOut(SerialDriver& driver, int port) {
  SerialSlot* s = FindSlot(driver, port);
  if (!s || s->hold) return false;
  return PumpOut(*s);
}

// Combines the status query and the pump for a polling loop. One poll serves both, and its answer
// spares the read call when no input is waiting.
int SerialWatchAndPump(SerialDriver& driver, int port) {
  SerialSlot* s = FindSlot(driver, port);
  if (!s) return 0;
  const bool input = WatchHangup(*s);
  const int bits = ModemBits(*s);
  // Without carrier, or while the port is held, nothing is moved and the transmit queue stays as
  // it is.
  if (!(bits & kModemCarrier) || s->hold) return bits;
  PumpOut(*s);
  if (input) PumpIn(*s);
  return bits;
}

// Leaves the transmit queue alone, for a caller that wants status and input without sending.
int SerialWatchAndReceive(SerialDriver& driver, int port) {
  SerialSlot* s = FindSlot(driver, port);
  if (!s) return 0;
  const bool input = WatchHangup(*s);
  const int bits = ModemBits(*s);
  if (!(bits & kModemCarrier) || s->hold) return bits;
  if (input) PumpIn(*s);
  return bits;
}

int SerialRead(SerialDriver& driver, int port, char* buffer, int max) {
  SerialSlot* s = FindSlot(driver, port);
  if (!s || max <= 0) return 0;
  // Serves from the ring without pumping, so bytes received before a hang-up can still be read
  // after it.
  return static_cast<int>(
      RingTake(s->receive, buffer, static_cast<size_t>(max)));
}

bool SerialPeek(const SerialDriver& driver, int port, char& byte) {
  const SerialSlot* s = FindSlot(driver, port);
  if (!s || s->receive.count == 0) return false;
  byte = s->receive.bytes[s->receive.head];
  return true;
}

int SerialReceiveCount(SerialDriver& driver, int port, int* error) {
  SerialSlot* s = FindSlot(driver, port);
  if (error) *error = s ? 0 : kSerialBadPort;
  if (!s) return 0;
  // Pumps both ways first, so queued output may go out as well; SerialReceiveWaiting gives the
  // count without touching the line.
  SerialPump(driver, port);
  return static_cast<int>(s->receive.count);
}

int SerialTransmitStatus(SerialDriver& driver, int port, long* sentSinceLast) {
  SerialSlot* s = FindSlot(driver, port);
  // Counts the bytes handed to the kernel since the previous query and starts again at 0, so two
  // callers would each see only part of the total.
  if (sentSinceLast) *sentSinceLast = s ? s->sentSinceQuery : 0;
  if (!s) return 0;
  s->sentSinceQuery = 0;
  int queued = static_cast<int>(s->transmit.count);
  // On a real port the kernel's buffer still has to go through the UART;
  // counting it lets a close wait until the last byte has left before the
  // line's old rate and format come back.
  if (s->kind == SerialLineKind::kSerialPort && !s->hungUp) {
    // With 100 bytes in the ring and 40 in the kernel, the result is 140.
    int pending = 0;
    if (ioctl(s->outFd, TIOCOUTQ, &pending) == 0 && pending > 0)
      queued += pending;
  }
  return queued;
}

int SerialTransmitRoom(const SerialDriver& driver, int port) {
  const SerialSlot* s = FindSlot(driver, port);
  return s ? static_cast<int>(RingFree(s->transmit)) : 0;
}

int SerialModemStatus(SerialDriver& driver, int port) {
  SerialSlot* s = FindSlot(driver, port);
  if (!s) return 0;
  // Looks at the line but moves no data, so it also works on a held port.
  WatchHangup(*s);
  return ModemBits(*s);
}

int SerialReceiveWaiting(const SerialDriver& driver, int port) {
  const SerialSlot* s = FindSlot(driver, port);
  return s ? static_cast<int>(s->receive.count) : 0;
}

int SerialFlowControl(SerialDriver& driver, int port, bool on) {
  SerialSlot* s = FindSlot(driver, port);
  if (!s) return kSerialBadPort;
  s->flowControl = on;
  // For other kinds of line the setting is only recorded. The change needs no undo of its own, as
  // closing restores the whole saved mode.
  if (s->kind == SerialLineKind::kSerialPort ||
      s->kind == SerialLineKind::kTerminal) {
    struct termios t;
    if (tcgetattr(s->inFd, &t) == 0) {
      if (on) {
        t.c_cflag |= CRTSCTS;
      } else {
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
      }
      tcsetattr(s->inFd, TCSANOW, &t);
    }
  }
  return 0;
}

int SerialHold(SerialDriver& driver, int port, bool on) {
  SerialSlot* s = FindSlot(driver, port);
  if (!s) return kSerialBadPort;
  // While held, the pumps and SerialWriteNow leave the line alone, and its descriptors block like
  // ordinary ones for whoever uses them through SerialLineFds. Both rings keep their contents, and
  // releasing the hold makes the descriptors non-blocking again.
  s->hold = on;
  for (int fd : {s->inFd, s->outFd}) {
    if (on) {
      SetBlocking(fd);
    } else {
      SetNonBlocking(fd);
    }
  }
  return 0;
}

bool SerialLineFds(const SerialDriver& driver, int port, int& inFd,
                   int& outFd) {
  const SerialSlot* s = FindSlot(driver, port);
  if (!s) return false;
  inFd = s->inFd;
  outFd = s->outFd;
  return true;
}

bool SerialEndWakesWait(const SerialDriver& driver, int port) {
  const SerialSlot* s = FindSlot(driver, port);
  // A closed pipe, socket or pseudo-terminal shows up in poll on the descriptor. A real port
  // opened with CLOCAL does not report a lost carrier that way, so a waiting caller has to check
  // the modem status from time to time.
  return s && s->kind != SerialLineKind::kSerialPort;
}

bool SerialHangupSignalled() { return gHangupSignal != 0; }

// Nothing else resets the flag, not even SerialOpen: until this is called, a port opened after a
// signal reports no carrier.
void SerialClearHangupSignal() { gHangupSignal = 0; }

}  // namespace keld
