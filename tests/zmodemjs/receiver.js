// The Zmodem receiver that web terminals embed (zmodem.js), as the
// caller's side of a door's line in the process tests:
//
//   node receiver.js DIR
//
// Standard input is what the door sent; what the receiver answers goes
// to standard output; descriptor 3 gets what a web terminal would show
// (everything outside a Zmodem session).  Each session it sees is
// confirmed, every file offered is accepted into DIR/RECEIVED, and
// DIR/events gets "start N", "file N NAME" and "end N ok" lines, or an
// "error N TEXT" line for what zmodem.js throws.  Like a web terminal it
// does not recover from such an error: the session it was in stays, and
// takes (and throws on) everything that follows, so the screen shows
// nothing more.
//
// With CALLER_TERMINAL_ZFIN_REPEATS=N in the environment it says its ZFIN N more times
// once a session has ended, 100 ms apart, as a receiver that did not see
// the sender's "OO" does.
'use strict';

const fs = require('fs');
const path = require('path');
const Zmodem = require('zmodem.js');

const dir = process.argv[2];
const received = path.join(dir, 'RECEIVED');
fs.mkdirSync(received, { recursive: true });
const repeats = Number(process.env.CALLER_TERMINAL_ZFIN_REPEATS || 0);
const screen = fs.createWriteStream(null, { fd: 3 });
let sessions = 0;
let current = 0;

// Each line ends with the moment it was noted, " (N ms)".
function note(line) {
  const ms = Math.round(performance.timeOrigin + performance.now());
  fs.appendFileSync(path.join(dir, 'events'), line + ' (' + ms + ' ms)\n');
}

// A receiver's ZFIN header, hex form, as lrzsz's rz writes it.
const zfin = Buffer.from('**\x18B0800000000022d\r\x8a', 'latin1');

function repeatZfin(times) {
  if (times <= 0) return;
  setTimeout(() => {
    process.stdout.write(zfin);
    repeatZfin(times - 1);
  }, 100);
}

function receive(session) {
  const number = ++sessions;
  current = number;
  note('start ' + number);
  session.on('offer', (offer) => {
    const name = path.basename(offer.get_details().name);
    const parts = [];
    offer.on('input', (payload) => parts.push(Buffer.from(payload)));
    offer.accept().then(() => {
      fs.writeFileSync(path.join(received, name), Buffer.concat(parts));
      note('file ' + number + ' ' + name);
    });
  });
  session.on('session_end', () => {
    note('end ' + number + ' ok');
    repeatZfin(repeats);
  });
  session.start();
}

const sentry = new Zmodem.Sentry({
  to_terminal: (octets) => screen.write(Buffer.from(octets)),
  sender: (octets) => process.stdout.write(Buffer.from(octets)),
  on_retract: () => {},
  on_detect: (detection) => {
    if (detection.get_session_role() !== 'receive') {
      detection.deny();
      return;
    }
    receive(detection.confirm());
  },
});

process.stdin.on('data', (chunk) => {
  try {
    sentry.consume(chunk);
  } catch (e) {
    note('error ' + current + ' ' + String(e).replace(/\s+/g, ' ').slice(0, 300));
  }
});
process.stdin.on('end', () => screen.end(() => process.exit(0)));
