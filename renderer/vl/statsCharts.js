// Geometry of the statistics tab's two 30-day bar charts, in SVG user units.

export const W = 520;
export const H = 180;
export const PAD_L = 30;
export const PAD_B = 20;
export const TOP = PAD_B / 2;
export const PLOT_H = H - PAD_B - TOP;
export const ZERO_Y = TOP + PLOT_H;

export const oneDecimal = (v) => (Number.isFinite(v) ? v : 0).toFixed(1);
// "%Y-%m-%d" without its year.
export const shortDay = (day) => String(day).slice(5);

export function slotWidth(n) {
  return n > 0 ? (W - PAD_L) / n : W - PAD_L;
}

export function gridLines() {
  return [0, 0.5, 1].map((f) => ({ y: TOP + PLOT_H * f, x1: PAD_L, x2: W, dashed: f !== 1 }));
}

export function dateLabels(days) {
  const n = days.length;
  if (!n) return [];
  const slot = slotWidth(n);
  const mid = Math.floor(n / 2);
  return [
    { x: PAD_L, anchor: 'start', text: shortDay(days[0].day) },
    { x: PAD_L + mid * slot + slot / 2, anchor: 'middle', text: shortDay(days[mid].day) },
    { x: W, anchor: 'end', text: shortDay(days[n - 1].day) },
  ].map((l) => ({ ...l, y: H - 4 }));
}

// One bar per day: its listening minutes against the largest day (at least 1).
export function listenChart(days) {
  const max = Math.max(1, ...days.map((d) => (Number.isFinite(d.listenMinutes) ? d.listenMinutes : 0)));
  const slot = slotWidth(days.length);
  const bars = days.map((d, i) => {
    const minutes = Number.isFinite(d.listenMinutes) ? d.listenMinutes : 0;
    const h = (PLOT_H * minutes) / max;
    return { x: PAD_L + i * slot + 2, y: ZERO_Y - h, w: slot - 4, h, rx: 2, day: d.day, minutes, sentences: d.sentences };
  });
  return { maxLabel: oneDecimal(max), bars };
}

// Two bars per day side by side, dictation then speaking; a null average draws none.
export function scoreChart(days) {
  const slot = slotWidth(days.length);
  const w = (slot - 4) / 2;
  const bars = [];
  days.forEach((d, i) => {
    const x = PAD_L + i * slot + 2;
    [['write', d.dictationAvg, x], ['speak', d.speakingAvg, x + w]].forEach(([kind, avg, bx]) => {
      if (avg === null || avg === undefined || !Number.isFinite(avg)) return;
      const h = PLOT_H * avg;
      bars.push({ kind, x: bx, y: ZERO_Y - h, w, h, rx: 1, day: d.day, pct: Math.round(avg * 100) });
    });
  });
  return { maxLabel: '100%', bars };
}

// Badge colour of a percentage: sky blue from the pass mark up, rose below.
export const badgeTone = (p) => (p >= 80 ? 'good' : 'low');
