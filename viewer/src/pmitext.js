// An annotation's label drawn on a 2D canvas: a tolerance as a feature control frame (one box per
// part of its text), a datum feature as its letter in a box, anything else as its text in a box.
// The GD&T symbols and the circled modifiers are drawn as lines, so that a label reads the same
// whatever fonts the system has (many have no glyph for ⌖, ⌰ or Ⓜ).

export const LABEL_HEIGHT = 20;
const FONT_SIZE = 12;
const PAD = 4;
const FONT = `${FONT_SIZE}px system-ui, "DejaVu Sans", sans-serif`;

const circle = (c, x, y, r) => { c.moveTo(x + r, y); c.arc(x, y, r, 0, 2 * Math.PI); };
const line = (c, x0, y0, x1, y1) => { c.moveTo(x0, y0); c.lineTo(x1, y1); };
function arrow(c, x0, y0, x1, y1, s) {
  line(c, x0, y0, x1, y1);
  const a = Math.atan2(y1 - y0, x1 - x0);
  for (const d of [-0.45, 0.45]) line(c, x1, y1, x1 - s * Math.cos(a + d), y1 - s * Math.sin(a + d));
}

// Each symbol in a square of side s whose top left is (0, 0), stroked.
const SYMBOLS = {
  '⌀': (c, s) => { circle(c, s / 2, s / 2, 0.3 * s); line(c, 0.15 * s, 0.85 * s, 0.85 * s, 0.15 * s); },
  '⌖': (c, s) => { circle(c, s / 2, s / 2, 0.27 * s); line(c, 0.08 * s, s / 2, 0.92 * s, s / 2); line(c, s / 2, 0.08 * s, s / 2, 0.92 * s); },
  '⟂': (c, s) => { line(c, s / 2, 0.12 * s, s / 2, 0.85 * s); line(c, 0.12 * s, 0.85 * s, 0.88 * s, 0.85 * s); },
  '∥': (c, s) => { line(c, 0.3 * s, 0.85 * s, 0.55 * s, 0.15 * s); line(c, 0.5 * s, 0.85 * s, 0.75 * s, 0.15 * s); },
  '∠': (c, s) => { line(c, 0.12 * s, 0.82 * s, 0.88 * s, 0.82 * s); line(c, 0.12 * s, 0.82 * s, 0.8 * s, 0.2 * s); },
  '⏥': (c, s) => { c.moveTo(0.25 * s, 0.3 * s); c.lineTo(0.92 * s, 0.3 * s); c.lineTo(0.75 * s, 0.7 * s); c.lineTo(0.08 * s, 0.7 * s); c.closePath(); },
  '⌓': (c, s) => { c.moveTo(0.1 * s, 0.72 * s); c.arc(s / 2, 0.72 * s, 0.4 * s, Math.PI, 0); c.closePath(); },
  '⌒': (c, s) => { c.moveTo(0.1 * s, 0.72 * s); c.arc(s / 2, 0.72 * s, 0.4 * s, Math.PI, 0); },
  '○': (c, s) => circle(c, s / 2, s / 2, 0.35 * s),
  '◎': (c, s) => { circle(c, s / 2, s / 2, 0.38 * s); circle(c, s / 2, s / 2, 0.18 * s); },
  '⌭': (c, s) => { circle(c, s / 2, s / 2, 0.26 * s); line(c, 0.1 * s, 0.85 * s, 0.45 * s, 0.15 * s); line(c, 0.55 * s, 0.85 * s, 0.9 * s, 0.15 * s); },
  '⏤': (c, s) => line(c, 0.1 * s, s / 2, 0.9 * s, s / 2),
  '⌯': (c, s) => { line(c, 0.25 * s, 0.3 * s, 0.75 * s, 0.3 * s); line(c, 0.08 * s, s / 2, 0.92 * s, s / 2); line(c, 0.25 * s, 0.7 * s, 0.75 * s, 0.7 * s); },
  '↗': (c, s) => arrow(c, 0.2 * s, 0.85 * s, 0.8 * s, 0.2 * s, 0.3 * s),
  '⌰': (c, s) => { arrow(c, 0.1 * s, 0.85 * s, 0.5 * s, 0.2 * s, 0.25 * s); arrow(c, 0.45 * s, 0.85 * s, 0.85 * s, 0.2 * s, 0.25 * s); line(c, 0.1 * s, 0.85 * s, 0.45 * s, 0.85 * s); },
  '▷': (c, s) => { c.moveTo(0.2 * s, 0.2 * s); c.lineTo(0.85 * s, s / 2); c.lineTo(0.2 * s, 0.8 * s); c.closePath(); },
};

// Ⓐ..Ⓩ and ⓐ..ⓩ: the letter inside a circle.
function circledLetter(ch) {
  const code = ch.codePointAt(0);
  if (code >= 0x24b6 && code <= 0x24cf) return String.fromCharCode(65 + code - 0x24b6);
  if (code >= 0x24d0 && code <= 0x24e9) return String.fromCharCode(97 + code - 0x24d0);
  return null;
}

// The text as pieces: runs of plain text, and single symbols drawn by hand.
function pieces(text) {
  const out = [];
  for (const ch of text) {
    const drawn = SYMBOLS[ch] || circledLetter(ch);
    if (drawn || !out.length || typeof out[out.length - 1] !== 'string') out.push(drawn ? { ch } : ch);
    else out[out.length - 1] += ch;
  }
  return out;
}

const SYMBOL_WIDTH = FONT_SIZE + 2;
function textWidth(c, text) {
  return pieces(text).reduce((w, p) => w + (typeof p === 'string' ? c.measureText(p).width : SYMBOL_WIDTH), 0);
}

function drawText(c, text, x, middle) {
  for (const p of pieces(text)) {
    if (typeof p === 'string') {
      c.fillText(p, x, middle);
      x += c.measureText(p).width;
      continue;
    }
    const s = FONT_SIZE;
    c.save();
    c.translate(x + 1, middle - s / 2);
    c.beginPath();
    const letter = circledLetter(p.ch);
    if (letter) {
      circle(c, s / 2, s / 2, s / 2);
      c.stroke();
      c.font = `${Math.round(0.7 * FONT_SIZE)}px system-ui, "DejaVu Sans", sans-serif`;
      c.textAlign = 'center';
      c.fillText(letter, s / 2, s / 2 + 0.5);
    } else {
      SYMBOLS[p.ch](c, s);
      c.stroke();
    }
    c.restore();
    x += SYMBOL_WIDTH;
  }
}

// The boxes a label is made of: a frame's parts, or the whole text.
function compartments(a) {
  return a.kind === 'tolerance' && a.text.includes(' | ') ? a.text.split(' | ') : [a.text || a.type || a.id];
}

// A canvas with the label drawn at `scale` canvas pixels per CSS pixel, and its size in CSS pixels.
// `colors`: { frame, text, background }.
export function drawLabel(a, colors, scale) {
  const measure = document.createElement('canvas').getContext('2d');
  measure.font = FONT;
  const parts = compartments(a);
  const widths = parts.map((p) => Math.max(Math.ceil(textWidth(measure, p)) + 2 * PAD, a.kind === 'datum' ? LABEL_HEIGHT : 0));
  const width = widths.reduce((s, w) => s + w, 0) + 1;
  const height = LABEL_HEIGHT;
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(width * scale);
  canvas.height = Math.ceil(height * scale);
  const c = canvas.getContext('2d');
  c.scale(scale, scale);
  c.fillStyle = colors.background;
  c.fillRect(0, 0, width, height);
  c.strokeStyle = colors.frame;
  c.lineWidth = 1;
  c.strokeRect(0.5, 0.5, width - 1, height - 1);
  let x = 0;
  parts.forEach((p, i) => {
    if (i > 0) { c.beginPath(); line(c, x + 0.5, 0, x + 0.5, height); c.stroke(); }
    c.font = a.kind === 'datum' ? `600 ${FONT}` : FONT;
    c.fillStyle = colors.text;
    c.strokeStyle = colors.text;
    c.lineWidth = 1.1;
    c.textBaseline = 'middle';
    c.textAlign = 'left';
    const w = textWidth(c, p);
    drawText(c, p, x + (widths[i] - w) / 2, height / 2 + 0.5);
    c.strokeStyle = colors.frame;
    c.lineWidth = 1;
    x += widths[i];
  });
  return { canvas, width, height };
}
