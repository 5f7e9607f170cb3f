// xterm.js (the terminal that web BBS clients embed), headless, as the
// screen of a caller's terminal in the process tests:
//
//   node terminal.js            xterm.js is the screen of the tmux pane
//   node terminal.js FILE       xterm.js is a screen beside it
//
// Standard input is what the client hands the terminal (the line's bytes,
// already decoded as the client decodes them); what the terminal answers
// (the cursor-position report the door asks for) goes to standard output,
// back to the line.  Whenever its screen has changed, xterm.js's screen is
// drawn anew: every cell of the 80x25 screen from the top left, each with
// its own colours (default ones as default, ESC [ 39 m and ESC [ 49 m, set
// ones as set), then the cursor where the terminal has it.  Without FILE
// the drawing goes to descriptor 3, the pane, which then holds what
// xterm.js holds and is read as any other caller's screen; with FILE it
// goes there as a picture, as the tests read a pane: "cursor X,Y" (from
// 0), then the rows, each with its colours.  The script ends at the end of
// its input, after a last drawing.
'use strict';

const fs = require('fs');
const { Terminal } = require('@xterm/headless');

const cols = 80;
const rows = 25;
const term = new Terminal({ cols, rows, allowProposedApi: true, scrollback: 0 });
const pictureFile = process.argv[2];
const screen = pictureFile ? null : fs.createWriteStream(null, { fd: 3 });

term.onData((answer) => process.stdout.write(answer));
term.onBinary((answer) => process.stdout.write(Buffer.from(answer, 'binary')));

function colour(isDefault, isRgb, value, base) {
  if (isDefault) return [base + 9];
  if (isRgb) return [base + 8, 2, (value >> 16) & 255, (value >> 8) & 255, value & 255];
  if (value < 8) return [base + value];
  if (value < 16) return [base + 60 + value - 8];
  return [base + 8, 5, value];
}

function sgrOf(cell) {
  const p = [0];
  if (cell.isBold()) p.push(1);
  if (cell.isDim()) p.push(2);
  if (cell.isItalic()) p.push(3);
  if (cell.isUnderline()) p.push(4);
  if (cell.isBlink()) p.push(5);
  if (cell.isInverse()) p.push(7);
  if (cell.isInvisible()) p.push(8);
  p.push(...colour(cell.isFgDefault(), cell.isFgRGB(), cell.getFgColor(), 30));
  p.push(...colour(cell.isBgDefault(), cell.isBgRGB(), cell.getBgColor(), 40));
  return '\x1b[' + p.join(';') + 'm';
}

function draw() {
  const buffer = term.buffer.active;
  const lines = [];
  let pen = '';
  const cell = buffer.getNullCell();
  for (let y = 0; y < rows; ++y) {
    const line = buffer.getLine(buffer.viewportY + y);
    let out = '';
    for (let x = 0; x < cols; ++x) {
      const c = line ? line.getCell(x, cell) : undefined;
      if (c && c.getWidth() === 0) continue;  // the right half of a wide glyph
      const sgr = c ? sgrOf(c) : '\x1b[0;39;49m';
      if (sgr !== pen) {
        out += sgr;
        pen = sgr;
      }
      const chars = c ? c.getChars() : '';
      out += chars === '' ? ' ' : chars;
    }
    lines.push(out);
  }
  // A cursor past the last column (a wrap pending) stands on it.
  const x = Math.min(buffer.cursorX, cols - 1);
  const y = buffer.cursorY;
  if (pictureFile) {
    const picture = 'cursor ' + x + ',' + y + '\n' + lines.join('\n') + '\n';
    fs.writeFileSync(pictureFile + '.new', picture);
    fs.renameSync(pictureFile + '.new', pictureFile);
  } else {
    screen.write('\x1b[H' + lines.join('\r\n') + '\x1b[0m\x1b[' + (y + 1) + ';' +
                 (x + 1) + 'H');
  }
}

// Drawn once what came has been taken in, and not for every piece of it.
let drawing = null;
function drawSoon() {
  if (drawing) return;
  drawing = setTimeout(() => {
    drawing = null;
    draw();
  }, 10);
}

process.stdin.on('data', (bytes) => term.write(new Uint8Array(bytes), drawSoon));
process.stdin.on('end', () => {
  term.write('', () => {
    if (drawing) clearTimeout(drawing);
    draw();
    if (screen) screen.end();
  });
});
drawSoon();
