// The serial driver of the host: the caller's line of a COM port over a
// file descriptor, with the driver operations the door uses.
//
// Where a port's line comes from (HOST.CFG "COMn=", default /dev/ttyS(n-1)):
//  - a device path: a real serial port, or one side of a pseudo-terminal.
//    Opened non-blocking, put into raw mode with the rate and line format
//    asked for, DTR and RTS raised.  Carrier is DCD on a real port; a
//    device without modem lines (a pseudo-terminal) has carrier while its
//    other side is still open.
//  - "stdio": the door's inherited standard input and output, as Linux BBS
//    software starts a native door.  A terminal there is put into raw mode
//    (8 bits, no echo, no line editing, no CR/LF translation either way)
//    and reopened, so the non-blocking mode stays private to the door and
//    the BBS never sees it; rate and line format are the BBS's business
//    and are only checked.  Carrier is the connection not hung up.
// Whatever the line, SIGHUP and SIGTERM mean the caller is gone: the
// handler (installed while a port is open) only records the signal and the
// next modem-status query reports no carrier.  SIGPIPE is ignored while a
// port is open, so writing to a line that went away is an error, not death.
//
// Each port has a receive ring and a transmit ring of kSerialRingSize
// bytes.  Sending only queues; SerialPump moves bytes between the rings and
// the line in batches (one write for the whole queue, never one call per
// byte) as far as the line takes them now, so nothing here ever blocks.
// A full receive ring leaves further bytes in the kernel, so none is lost.
//
// Rates are bits per second; a negative rate is the driver's 16-bit form
// for rates above 32767, minus the rate divided by 100 (-384 is 38400,
// -1152 is 115200).  Every rate termios offers is accepted, and the rates
// of the driver's own list that termios lacks (2000, 14400) leave a real
// port at its present rate.
//
// What close puts back (the saved terminal mode, the descriptor flags of a
// shared standard input or output) is also put back at exit, so a door
// that ends any other way leaves the BBS's terminal as it found it.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/host/host_settings.h"

namespace keld {

constexpr int kSerialRingSize = 8192;
constexpr int kSerialPortCount = 16;  // ports 1..16
constexpr int kSerialSlotCount = 2;   // at most two ports open at once

// Error codes of the driver operations (0 = done).
enum SerialError {
  kSerialBadPort = -1,  // port number outside 1-16, or port not open
  kSerialBadRate = -2,
  kSerialBadParity = -3,
  kSerialBadStopBits = -4,
  kSerialBadDataBits = -5,
  kSerialNoRoom = -8,    // the text does not fit into the transmit ring
  kSerialNoDevice = -9,  // the line cannot be opened
  kSerialBadIrq = -14,
  kSerialNoSlot = -26,
};

// Parity codes.
enum SerialParity {
  kParityNone = 0,
  kParityOdd = 1,
  kParityEven = 2,
  kParityMark = 3,
  kParitySpace = 4,
};

// Bits of the modem status.
constexpr int kModemCts = 0x10;
constexpr int kModemDsr = 0x20;
constexpr int kModemRing = 0x40;
constexpr int kModemCarrier = 0x80;

// A byte ring; its storage is made when the port opens.
struct SerialRing {
  std::vector<char> bytes;
  size_t head = 0;   // index of the oldest byte
  size_t count = 0;  // bytes held
};

enum class SerialLineKind {
  kSerialPort,  // a device with modem lines: carrier is DCD
  kTerminal,    // a terminal without modem lines (pseudo-terminal)
  kStdio,       // the inherited standard input and output
  kOther,       // a device path that is no terminal (a FIFO, a socket)
};

struct SerialSlot {
  int port = 0;  // 0: the slot is free
  SerialLineKind kind = SerialLineKind::kOther;
  std::string line;  // the setting it was opened from
  int inFd = -1, outFd = -1;
  bool ownsInFd = false, ownsOutFd = false;
  bool flowControl = false;
  bool hold = false;
  bool hungUp = false;  // the line reported its end (EOF, EIO, hang-up)
  SerialRing receive, transmit;
  long sentSinceQuery = 0;
  // What close puts back.
  int modeFd = -1;  // terminal whose mode was changed
  struct termios savedMode {};
  int outModeFd = -1;  // a second terminal (standard output elsewhere)
  struct termios savedOutMode {};
  int sharedInFlags = -1;  // descriptor flags of a shared fd 0 / fd 1
  int sharedOutFlags = -1;
};

// The driver: the two port slots.
struct SerialDriver {
  SerialSlot slots[kSerialSlotCount];
};

// The line setting of COMn: HOST.CFG's value or /dev/ttyS(n-1).
std::string SerialLineSetting(const HostSettings& settings, int port);

// Bits per second of a rate in either form; 0 when it is no rate at all.
long SerialBitsPerSecond(long rate);

// The port address and interrupt line override: checked and accepted, no
// effect on this host.
int SerialSetAddress(SerialDriver& driver, int port, int baseAddress, int irq);

// Opens the port's line (a port already open is opened afresh).  On
// kSerialNoDevice, `detail` (when given) says which line and why.
int SerialOpen(SerialDriver& driver, int port, const std::string& line,
               long rate, int parity, int stopBits, int dataBits,
               std::string* detail = nullptr);
// Moves what it can of the transmit ring out, then puts the line back as
// it was found.  Returns kSerialBadPort when the port was not open.
int SerialClose(SerialDriver& driver, int port);
// True when the open port is the inherited standard input and output.
bool SerialIsStdio(const SerialDriver& driver, int port);

// Queues the whole text, or nothing (kSerialNoRoom) when it does not fit.
int SerialSend(SerialDriver& driver, int port, std::string_view bytes);
// Bytes straight to the line, past the transmit ring, for a relay that
// moves large batches: as many as the line takes now (0 when it takes
// none, and always 0 while the ring still holds bytes, so the order
// stays), -1 when the line has ended.
long SerialWriteNow(SerialDriver& driver, int port, std::string_view bytes);
// Moves bytes between the rings and the line as far as it takes them now;
// true when any byte moved.  Nothing moves while the port is on hold.
bool SerialPump(SerialDriver& driver, int port);
// The transmit ring out, as far as the line takes it now, and nothing
// read: for a wait that hears the caller's keys itself.
bool SerialPumpOut(SerialDriver& driver, int port);
// A key poll in one look at the line: the modem status as
// SerialModemStatus gives it and, while it shows the carrier, a pump whose
// read is left out when that same look found nothing received.
int SerialWatchAndPump(SerialDriver& driver, int port);
// The same look that only takes in what was received: the transmit ring
// is left for the next pump.
int SerialWatchAndReceive(SerialDriver& driver, int port);

// Up to `max` received bytes; the count taken.
int SerialRead(SerialDriver& driver, int port, char* buffer, int max);
// The oldest received byte without taking it; false when there is none.
bool SerialPeek(const SerialDriver& driver, int port, char& byte);
// Pumps, then gives the received bytes waiting; `error` gets the receive
// error code (0: none, kSerialBadPort: port not open).
int SerialReceiveCount(SerialDriver& driver, int port, int* error = nullptr);
// The received bytes waiting in the ring, without a pump.
int SerialReceiveWaiting(const SerialDriver& driver, int port);
// Bytes still to go out: the transmit ring and, on a real serial port, the
// kernel's output queue.  `sentSinceLast` gets the bytes handed to the line
// since the previous query.  No pump: a cheap count.
int SerialTransmitStatus(SerialDriver& driver, int port,
                         long* sentSinceLast = nullptr);
// Free bytes of the transmit ring.
int SerialTransmitRoom(const SerialDriver& driver, int port);
// The eight modem-status bits; kModemCarrier is the carrier.
int SerialModemStatus(SerialDriver& driver, int port);

// CTS/RTS hardware flow control on or off (no effect on a stdio line).
int SerialFlowControl(SerialDriver& driver, int port, bool on);
// While on hold the driver neither sends nor reads, so a child program can
// have the line (SerialLineFds): the descriptors are in blocking mode then,
// as an ordinary program expects its standard input and output, and
// release makes them non-blocking again.
int SerialHold(SerialDriver& driver, int port, bool on);

// The descriptors of an open port's line, for handing it to a child.
bool SerialLineFds(const SerialDriver& driver, int port, int& inFd, int& outFd);

// True when the end of the open port's line wakes a wait on its
// descriptors (the other side of a pseudo-terminal, a pipe or a socket
// closed: a hang-up).  A serial port's carrier is its DCD line, which no
// wait sees drop: it must be looked at from time to time.
bool SerialEndWakesWait(const SerialDriver& driver, int port);

// True once SIGHUP or SIGTERM arrived while a port was open.
bool SerialHangupSignalled();
// Tests: forget a recorded hang-up signal.
void SerialClearHangupSignal();

}  // namespace keld
