#include "common/host/serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "common/host/test_pty.h"

namespace keld {
namespace {

// A pseudo-terminal pair: the test is the caller on the master side, the
// driver opens the slave by its path.
struct PtyPair {
  PtyPair() {
    const TestPty pty = OpenTestPty();
    if (pty.master < 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    master = pty.master;
    slavePath = pty.slavePath;
  }
  ~PtyPair() { CloseMaster(); }
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  // Reads exactly n bytes from the master (blocking, poll-bounded).
  std::string ReadMaster(size_t n) { return ReadTestPty(master, n); }
  void WriteMaster(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = write(master, bytes.data() + done, bytes.size() - done);
      if (w <= 0 && errno != EINTR && errno != EAGAIN) break;
      if (w > 0) done += static_cast<size_t>(w);
    }
  }
  int master = -1;
  std::string slavePath;
};

// Waits (by poll, not by the clock) until the line can take more output.
void AwaitWritable(const SerialDriver& driver, int port) {
  int in, out;
  ASSERT_TRUE(SerialLineFds(driver, port, in, out));
  struct pollfd p = {out, POLLOUT, 0};
  // The result can be ignored, since the caller pumps again in its loop whether the line became
  // writable or the 100 ms ran out.
  poll(&p, 1, 100);
}

// Fills a text whose 256-byte stretches differ, so a lost or repeated stretch is noticed. With i *
// 7 alone byte 256 would equal byte 0; i / 251 adds 1 there, giving 1 instead of 0. The values
// include control bytes: byte 39 is 17 (XON) and byte 75 is 13 (CR), which a line not in raw mode
// could swallow or change.
std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

struct SerialDeviceTest : ::testing::Test {
  void TearDown() override {
    // Ports that are not open just return kSerialBadPort, which is ignored here. This runs before
    // the members are destroyed, so the driver lets go of the slave before the destructor closes
    // the master.
    for (int port = 1; port <= kSerialPortCount; ++port)
      SerialClose(driver, port);
    // The recorded signal belongs to the process and not to a driver object, so it would otherwise
    // show up as a lost carrier in the next test.
    SerialClearHangupSignal();
  }
  // Several ports may be opened at once this way; they all share the one slave, which is enough
  // for testing slots.
  int Open(int port = 1) {
    return SerialOpen(driver, port, pty.slavePath, 2400, kParityNone, 1, 8);
  }
  PtyPair pty;
  SerialDriver driver;
};

// The rates the driver opens a line with; any other is kSerialBadRate.
TEST(SerialRates, AcceptedAndRefused) {
  PtyPair pty;
  SerialDriver driver;
  struct {
    long rate;
    bool accepted;
  } const cases[] = {
      {50, true},     {300, true},   {2000, true},   {2400, true},
      {14400, true},  {19200, true}, {-384, true},   {38400, true},
      {-576, true},   {57600, true}, {-1152, true},  {115200, true},
      {230400, true}, {0, false},    {1, false},     {12345, false},
      {76800, false}, {-768, false}, {-7936, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.accepted ? 0 : kSerialBadRate,
              SerialOpen(driver, 1, pty.slavePath, c.rate, kParityNone, 1, 8))
        << c.rate;
  }
  SerialClose(driver, 1);
  SerialClearHangupSignal();
  EXPECT_EQ(115200, SerialBitsPerSecond(-1152));
}

TEST_F(SerialDeviceTest, OpenErrorCodes) {
  struct {
    int port;
    long rate;
    int parity, stopBits, dataBits;
    int expected;
  } const cases[] = {
      {0, 2400, 0, 1, 8, kSerialBadPort},
      {17, 2400, 0, 1, 8, kSerialBadPort},
      {1, 12345, 0, 1, 8, kSerialBadRate},
      {1, 2400, 5, 1, 8, kSerialBadParity},
      {1, 2400, -1, 1, 8, kSerialBadParity},
      {1, 2400, 0, 3, 8, kSerialBadStopBits},
      {1, 2400, 0, 0, 8, kSerialBadStopBits},
      {1, 2400, 0, 1, 9, kSerialBadDataBits},
      {1, 2400, 0, 1, 4, kSerialBadDataBits},
      {1, 2400, 2, 1, 7, 0},
      {1, 115200, 0, 2, 8, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, SerialOpen(driver, c.port, pty.slavePath, c.rate,
                                     c.parity, c.stopBits, c.dataBits))
        << c.port << " " << c.rate << " " << c.parity << " " << c.stopBits
        << " " << c.dataBits;
  }
  std::string detail;
  EXPECT_EQ(kSerialNoDevice, SerialOpen(driver, 2, "/nonexistent/ttyS9", 2400,
                                        0, 1, 8, &detail));
  EXPECT_EQ("/nonexistent/ttyS9: No such file or directory", detail);
  EXPECT_EQ(kSerialBadPort, SerialClose(driver, 2));  // not left open
}

TEST_F(SerialDeviceTest, RateAndRawModeReachTheTerminal) {
  ASSERT_EQ(0, SerialOpen(driver, 1, pty.slavePath, -384, kParityEven, 1, 7));
  int in, out;
  ASSERT_TRUE(SerialLineFds(driver, 1, in, out));
  struct termios t;
  ASSERT_EQ(0, tcgetattr(in, &t));
  // (A pseudo-terminal keeps 8 bits without parity whatever it is told,
  // so only the rate and the raw mode can be seen here.)
  EXPECT_EQ(static_cast<speed_t>(B38400), cfgetospeed(&t));
  EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_iflag & (ICRNL | IXON));
  // Flow control is changed on a port already open and must reach the terminal at once, which the
  // second tcgetattr checks.
  SerialFlowControl(driver, 1, true);
  ASSERT_EQ(0, tcgetattr(in, &t));
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
}

TEST_F(SerialDeviceTest, AtMostTwoPorts) {
  EXPECT_EQ(0, Open(1));
  EXPECT_EQ(0, Open(2));
  EXPECT_EQ(kSerialNoSlot, Open(3));
  EXPECT_EQ(0, Open(2));  // an open port opens afresh in its own slot
  // Closing port 1 frees the slot that port 3 then takes, so a second close of port 1 finds
  // nothing open.
  EXPECT_EQ(0, SerialClose(driver, 1));
  EXPECT_EQ(0, Open(3));
  EXPECT_EQ(kSerialBadPort, SerialClose(driver, 1));
}

TEST_F(SerialDeviceTest, AddressOverrideIsCheckedOnly) {
  EXPECT_EQ(0, SerialSetAddress(driver, 2, 0x2E8, 5));
  EXPECT_EQ(kSerialBadPort, SerialSetAddress(driver, 17, 0x2E8, 5));
  EXPECT_EQ(kSerialBadIrq, SerialSetAddress(driver, 2, 0x2E8, 16));
  EXPECT_EQ(kSerialBadPort, SerialClose(driver, 2));  // not left open
}

TEST(SerialLineSetting, FromHostCfgOrDefault) {
  HostSettings settings;
  settings.values["COM2"] = "stdio";
  // Ports count from 1 and devices from 0, so port 1 falls back to ttyS0 and port 16 to ttyS15.
  EXPECT_EQ("/dev/ttyS0", SerialLineSetting(settings, 1));
  EXPECT_EQ("stdio", SerialLineSetting(settings, 2));
  EXPECT_EQ("/dev/ttyS15", SerialLineSetting(settings, 16));
}

TEST_F(SerialDeviceTest, SendQueuesWholeTextsOnly) {
  ASSERT_EQ(0, Open());
  EXPECT_EQ(0, SerialSend(driver, 1, std::string(8000, 'a')));
  EXPECT_EQ(8000, SerialTransmitStatus(driver, 1));
  // 8192 - 8000 leaves 192 free bytes. A text of 193 must be refused whole, without using up any
  // of that room, or the 192 bytes sent next would not fit. Nothing is pumped in between, so the
  // counts are exact.
  EXPECT_EQ(kSerialNoRoom, SerialSend(driver, 1, std::string(193, 'b')));
  EXPECT_EQ(0, SerialSend(driver, 1, std::string(192, 'b')));
  EXPECT_EQ(0, SerialTransmitRoom(driver, 1));
  EXPECT_EQ(kSerialBadPort, SerialSend(driver, 2, "x"));
}

TEST_F(SerialDeviceTest, BytesArriveInOrder) {
  ASSERT_EQ(0, Open());
  ASSERT_EQ(0, SerialSend(driver, 1, "Hello, "));
  ASSERT_EQ(0, SerialSend(driver, 1, "caller\r\n\xB0\xDB"));
  EXPECT_TRUE(SerialPump(driver, 1));
  EXPECT_EQ(0, SerialTransmitStatus(driver, 1));
  // 7 bytes from the first text and 10 from the second. The CR LF and the two bytes above 127
  // would show any output translation or loss of the eighth bit.
  EXPECT_EQ("Hello, caller\r\n\xB0\xDB", pty.ReadMaster(17));
}

TEST_F(SerialDeviceTest, LargeBlockWhileTheCallerReads) {
  ASSERT_EQ(0, Open());
  const std::string block = Pattern(100000);
  std::string got;
  // The block is far larger than the transmit ring, so someone has to read while the driver
  // writes; otherwise the loop below would stall once the kernel's buffer was full.
  std::thread caller([&] { got = pty.ReadMaster(block.size()); });
  size_t queued = 0;
  long sent = 0;
  // Queueing the last piece is not the end: the loop goes on until the ring has drained as well.
  while (queued < block.size() || SerialTransmitStatus(driver, 1) > 0) {
    size_t room = static_cast<size_t>(SerialTransmitRoom(driver, 1));
    size_t n = std::min(room, block.size() - queued);
    if (n > 0) {
      ASSERT_EQ(
          0, SerialSend(driver, 1, std::string_view(block).substr(queued, n)));
      queued += n;
    }
    if (!SerialPump(driver, 1)) AwaitWritable(driver, 1);
    long moved = 0;
    // The count covers the time since the previous query, so it is fetched right after the pump.
    // The query in the loop condition then has no sent bytes left to take out of the sum.
    SerialTransmitStatus(driver, 1, &moved);
    sent += moved;
  }
  // The thread fills got, so it must have ended before the text is looked at.
  caller.join();
  EXPECT_EQ(static_cast<long>(block.size()), sent);
  ASSERT_EQ(block.size(), got.size());
  EXPECT_TRUE(block == got);
}

TEST_F(SerialDeviceTest, FullReceiveRingLosesNothing) {
  ASSERT_EQ(0, Open());
  const std::string typed = Pattern(20000);
  std::thread caller([&] { pty.WriteMaster(typed); });
  int in, out;
  ASSERT_TRUE(SerialLineFds(driver, 1, in, out));
  // Let the ring fill up completely before reading anything.
  while (SerialReceiveCount(driver, 1) < kSerialRingSize) {
    struct pollfd p = {in, POLLIN, 0};
    poll(&p, 1, 100);
  }
  std::string got;
  // 3000 does not divide 8192, so the reads do not line up with the end of the ring. If the pumps
  // keep it filled, the third read starts at 6000 and takes 2192 bytes before the end and 808 from
  // the start.
  char buffer[3000];
  while (got.size() < typed.size()) {
    int waiting = SerialReceiveCount(driver, 1);
    ASSERT_LE(waiting, kSerialRingSize);
    if (waiting == 0) {
      struct pollfd p = {in, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      continue;
    }
    int n = SerialRead(driver, 1, buffer, sizeof buffer);
    got.append(buffer, static_cast<size_t>(n));
  }
  caller.join();
  EXPECT_TRUE(typed == got);
}

TEST_F(SerialDeviceTest, PeekAndReadReceivedBytes) {
  ASSERT_EQ(0, Open());
  pty.WriteMaster("ab");
  int in, out;
  ASSERT_TRUE(SerialLineFds(driver, 1, in, out));
  struct pollfd p = {in, POLLIN, 0};
  poll(&p, 1, 5000);
  // Starts at a value that is no error code, so the 0 below proves that the call wrote it.
  int error = 99;
  EXPECT_EQ(2, SerialReceiveCount(driver, 1, &error));
  EXPECT_EQ(0, error);
  char c = 0;
  EXPECT_TRUE(SerialPeek(driver, 1, c));
  EXPECT_EQ('a', c);
  char buffer[4];
  EXPECT_EQ(2, SerialRead(driver, 1, buffer, 4));
  EXPECT_EQ('b', buffer[1]);
  EXPECT_FALSE(SerialPeek(driver, 1, c));
  SerialReceiveCount(driver, 7, &error);
  EXPECT_EQ(kSerialBadPort, error);
}

TEST_F(SerialDeviceTest, CallerClosingHisSideIsCarrierLoss) {
  ASSERT_EQ(0, Open());
  EXPECT_TRUE(SerialModemStatus(driver, 1) & kModemCarrier);
  pty.CloseMaster();
  EXPECT_FALSE(SerialModemStatus(driver, 1) & kModemCarrier);
  // Output for a line that has gone never holds up a wait for the queue.
  ASSERT_EQ(0, SerialSend(driver, 1, "late"));
  // Pumping a line that has gone drops the queued text, so a door waiting for its output to drain
  // comes to an end.
  SerialPump(driver, 1);
  EXPECT_EQ(0, SerialTransmitStatus(driver, 1));
}

TEST_F(SerialDeviceTest, WatchAndPumpIsStatusAndPumpInOneLook) {
  ASSERT_EQ(0, Open());
  int in, out;
  ASSERT_TRUE(SerialLineFds(driver, 1, in, out));
  // Nothing received: the output still goes out.
  ASSERT_EQ(0, SerialSend(driver, 1, "page"));
  // Both calls must give the same bits; the second also sends the page, which the master receives
  // below.
  EXPECT_EQ(SerialModemStatus(driver, 1), SerialWatchAndPump(driver, 1));
  EXPECT_TRUE(SerialWatchAndPump(driver, 1) & kModemCarrier);
  EXPECT_EQ(0, SerialTransmitStatus(driver, 1));
  EXPECT_EQ("page", pty.ReadMaster(4));
  EXPECT_EQ(0, SerialReceiveWaiting(driver, 1));
  // Keys received: taken in by the same call, in one piece or many.
  pty.WriteMaster("\r");
  struct pollfd p = {in, POLLIN, 0};
  poll(&p, 1, 5000);
  EXPECT_TRUE(SerialWatchAndPump(driver, 1) & kModemCarrier);
  EXPECT_EQ(1, SerialReceiveWaiting(driver, 1));
  pty.WriteMaster("ab");
  poll(&p, 1, 5000);
  SerialWatchAndPump(driver, 1);
  // The earlier CR has not been read, so the two new bytes join it in the ring.
  EXPECT_EQ(3, SerialReceiveWaiting(driver, 1));
  // One byte larger than the three keys and zeroed, so the text compared below is terminated.
  char keys[4] = {};
  EXPECT_EQ(3, SerialRead(driver, 1, keys, 4));
  EXPECT_EQ(std::string("\rab"), keys);
  // The caller gone: no carrier, and nothing is pumped any more.
  ASSERT_EQ(0, SerialSend(driver, 1, "late"));
  pty.CloseMaster();
  EXPECT_FALSE(SerialWatchAndPump(driver, 1) & kModemCarrier);
  // Unlike SerialPump on a dead line, this call does not pump without a carrier, so the four bytes
  // stay queued.
  EXPECT_EQ(4, SerialTransmitStatus(driver, 1));
  // A port that is not open gives 0 and not an error code: kSerialBadPort is -1, which has the
  // carrier bit set.
  EXPECT_EQ(0, SerialWatchAndPump(driver, 7));
  EXPECT_EQ(0, SerialReceiveWaiting(driver, 7));
}

TEST_F(SerialDeviceTest, WatchAndReceiveLeavesTheOutputQueued) {
  ASSERT_EQ(0, Open());
  int in, out;
  ASSERT_TRUE(SerialLineFds(driver, 1, in, out));
  ASSERT_EQ(0, SerialSend(driver, 1, "page"));
  EXPECT_EQ(SerialModemStatus(driver, 1), SerialWatchAndReceive(driver, 1));
  EXPECT_EQ(4, SerialTransmitStatus(driver, 1));
  // Keys are taken in; the page still waits for the next pump.
  pty.WriteMaster("\r");
  struct pollfd p = {in, POLLIN, 0};
  poll(&p, 1, 5000);
  EXPECT_TRUE(SerialWatchAndReceive(driver, 1) & kModemCarrier);
  EXPECT_EQ(1, SerialReceiveWaiting(driver, 1));
  EXPECT_EQ(4, SerialTransmitStatus(driver, 1));
  EXPECT_TRUE(SerialPump(driver, 1));
  EXPECT_EQ("page", pty.ReadMaster(4));
  pty.CloseMaster();
  EXPECT_FALSE(SerialWatchAndReceive(driver, 1) & kModemCarrier);
  EXPECT_EQ(0, SerialWatchAndReceive(driver, 7));
}

TEST_F(SerialDeviceTest, PumpOutSendsAndLeavesTheKeysInTheLine) {
  ASSERT_EQ(0, Open());
  int in, out;
  ASSERT_TRUE(SerialLineFds(driver, 1, in, out));
  pty.WriteMaster("\r");
  struct pollfd p = {in, POLLIN, 0};
  poll(&p, 1, 5000);
  ASSERT_EQ(0, SerialSend(driver, 1, "page"));
  EXPECT_TRUE(SerialPumpOut(driver, 1));
  EXPECT_EQ("page", pty.ReadMaster(4));
  EXPECT_EQ(0, SerialTransmitStatus(driver, 1));
  // The key is still the kernel's: the next pump takes it.
  EXPECT_EQ(0, SerialReceiveWaiting(driver, 1));
  EXPECT_FALSE(SerialPumpOut(driver, 1));
  EXPECT_EQ(1, SerialReceiveCount(driver, 1));
  EXPECT_FALSE(SerialPumpOut(driver, 7));
}

TEST_F(SerialDeviceTest, HangupSignalsMeanNoCarrier) {
  for (int signal : {SIGHUP, SIGTERM}) {
    ASSERT_EQ(0, Open());
    EXPECT_TRUE(SerialModemStatus(driver, 1) & kModemCarrier);
    raise(signal);  // the handler only records it
    EXPECT_TRUE(SerialHangupSignalled());
    EXPECT_FALSE(SerialModemStatus(driver, 1) & kModemCarrier) << signal;
    SerialClearHangupSignal();
    // Forgetting the signal brings the carrier back, so the signal alone took it away and the line
    // itself was still up.
    EXPECT_TRUE(SerialModemStatus(driver, 1) & kModemCarrier);
  }
  struct sigaction pipe {};
  // With no new action given this just reads the present one. Port 1 is still open here, as the
  // ignoring of SIGPIPE requires.
  sigaction(SIGPIPE, nullptr, &pipe);
  EXPECT_EQ(SIG_IGN, pipe.sa_handler);
}

TEST_F(SerialDeviceTest, HoldStopsTheLineUntilReleased) {
  ASSERT_EQ(0, Open());
  ASSERT_EQ(0, SerialHold(driver, 1, true));
  ASSERT_EQ(0, SerialSend(driver, 1, "held"));
  EXPECT_FALSE(SerialPump(driver, 1));
  EXPECT_EQ(4, SerialTransmitStatus(driver, 1));
  int in, out;
  ASSERT_TRUE(SerialLineFds(driver, 1, in, out));
  EXPECT_FALSE(fcntl(in, F_GETFL) & O_NONBLOCK);  // as a child expects it
  // Release has to come before the pump: it makes the descriptors non-blocking again and lets the
  // queued text go out.
  ASSERT_EQ(0, SerialHold(driver, 1, false));
  EXPECT_TRUE(fcntl(in, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(SerialPump(driver, 1));
  EXPECT_EQ("held", pty.ReadMaster(4));
}

TEST_F(SerialDeviceTest, CloseRestoresTheLine) {
  // All descriptors of the slave share one terminal mode, so this separate one sees what the
  // driver sets and can still be read after the driver has closed its own.
  int probe = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  struct termios before, during, after;
  ASSERT_EQ(0, tcgetattr(probe, &before));
  ASSERT_EQ(0, Open());
  ASSERT_EQ(0, tcgetattr(probe, &during));
  EXPECT_FALSE(during.c_lflag & ICANON);
  ASSERT_EQ(0, SerialClose(driver, 1));
  ASSERT_EQ(0, tcgetattr(probe, &after));
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
  close(probe);
}

// The door's standard input and output moved onto the slave for the time
// of a test, as a BBS starts a native door.
struct StdioOnPty {
  explicit StdioOnPty(const std::string& slave) {
    // Anything still buffered belongs to the test's real output and would otherwise be flushed
    // into the pseudo-terminal.
    std::fflush(stdout);
    savedIn = dup(STDIN_FILENO);
    savedOut = dup(STDOUT_FILENO);
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdioOnPty() { Restore(); }
  void Restore() {
    // Makes a second call harmless, so the destructor may follow an explicit restore.
    if (savedIn < 0) return;
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    savedIn = savedOut = -1;
  }
  int savedIn = -1, savedOut = -1;
};

TEST_F(SerialDeviceTest, StdioTerminalIsRawWhileOpen) {
  int probe = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  struct termios before, during, after;
  ASSERT_EQ(0, tcgetattr(probe, &before));
  ASSERT_TRUE(before.c_lflag & ECHO);  // a fresh pty is cooked, with echo
  // Results are kept in variables and checked after the block, since a failure message printed
  // inside it would go to the pseudo-terminal.
  int openResult, flagsDuring, closeResult;
  std::string received;
  {
    StdioOnPty stdio(pty.slavePath);
    openResult = SerialOpen(driver, 1, "stdio", 57600, kParityNone, 1, 8);
    tcgetattr(probe, &during);
    flagsDuring = fcntl(STDIN_FILENO, F_GETFL);
    SerialSend(driver, 1, "out\n");
    SerialPump(driver, 1);
    pty.WriteMaster("k\r");
    int in, out;
    SerialLineFds(driver, 1, in, out);
    // Waits up to 50 times 100 ms for both keys, as they may arrive in separate pieces.
    for (int i = 0; i < 50 && SerialReceiveCount(driver, 1) < 2; ++i) {
      struct pollfd p = {in, POLLIN, 0};
      poll(&p, 1, 100);
    }
    char buffer[8];
    int n = SerialRead(driver, 1, buffer, sizeof buffer);
    received.assign(buffer, static_cast<size_t>(std::max(n, 0)));
    closeResult = SerialClose(driver, 1);
  }
  ASSERT_EQ(0, openResult);
  EXPECT_EQ(0, closeResult);
  EXPECT_FALSE(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
  EXPECT_FALSE(during.c_oflag & OPOST);
  EXPECT_FALSE(during.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON));
  EXPECT_EQ(static_cast<tcflag_t>(CS8), during.c_cflag & CSIZE);
  // The BBS's own descriptor never became non-blocking.
  EXPECT_FALSE(flagsDuring & O_NONBLOCK);
  // With translation on, the first four bytes would be "out" and a CR.
  EXPECT_EQ("out\n", pty.ReadMaster(4));  // no LF to CR LF on the way out
  EXPECT_EQ("k\r", received);             // no CR to LF on the way in
  ASSERT_EQ(0, tcgetattr(probe, &after));
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  close(probe);
}

TEST_F(SerialDeviceTest, StdioTerminalRestoredWhenTheProgramExits) {
  int probe = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  struct termios before, after;
  ASSERT_EQ(0, tcgetattr(probe, &before));
  // The child inherits unflushed buffers, and its exit would write them a second time.
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StdioOnPty stdio(pty.slavePath);
    SerialDriver own;
    int result = SerialOpen(own, 1, "stdio", 2400, kParityNone, 1, 8);
    struct termios raw;
    tcgetattr(STDIN_FILENO, &raw);
    // Ends without closing the port: exit must put the terminal back.
    std::exit(result == 0 && !(raw.c_lflag & ICANON) ? 3 : 4);
  }
  int status = 0;
  // The child must have finished its exit handling before the mode is read again.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  ASSERT_EQ(0, tcgetattr(probe, &after));
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  close(probe);
}

TEST_F(SerialDeviceTest, StdioPipesAreShared) {
  int toDoor[2], fromDoor[2];
  ASSERT_EQ(0, pipe(toDoor));
  ASSERT_EQ(0, pipe(fromDoor));
  std::fflush(stdout);
  int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
  dup2(toDoor[0], STDIN_FILENO);
  dup2(fromDoor[1], STDOUT_FILENO);
  int openResult = SerialOpen(driver, 1, "stdio", 2400, kParityNone, 1, 8);
  int flagsDuring = fcntl(STDIN_FILENO, F_GETFL);
  SerialSend(driver, 1, "ok");
  SerialPump(driver, 1);
  int carrierOpen = SerialModemStatus(driver, 1) & kModemCarrier;
  close(toDoor[1]);  // the BBS side goes away
  // This pump meets the end of the input, which is how the driver learns that the other side has
  // gone.
  SerialReceiveCount(driver, 1);
  int carrierGone = SerialModemStatus(driver, 1) & kModemCarrier;
  SerialClose(driver, 1);
  // Must be read before the dup2 below, after which standard input is the test's own again.
  int flagsAfter = fcntl(STDIN_FILENO, F_GETFL);
  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  close(savedIn);
  close(savedOut);
  close(toDoor[0]);
  close(fromDoor[1]);
  char buffer[4] = {};
  // With both writing ends closed above, this read returns 0 instead of blocking if the driver
  // sent nothing.
  EXPECT_EQ(2, read(fromDoor[0], buffer, sizeof buffer));
  close(fromDoor[0]);
  ASSERT_EQ(0, openResult);
  EXPECT_TRUE(flagsDuring & O_NONBLOCK);
  EXPECT_FALSE(flagsAfter & O_NONBLOCK);
  EXPECT_EQ("ok", std::string(buffer));
  EXPECT_TRUE(carrierOpen);
  EXPECT_FALSE(carrierGone);
}

}  // namespace
}  // namespace keld
