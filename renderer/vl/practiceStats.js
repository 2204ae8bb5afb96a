// The Stats tab: the figure cards, the two 30-day charts, the lesson averages, the most-missed
// words and the hardest sentences, drawn from `vl_stats`.
import { el, emptyState } from './exercise.js';
import { t } from './i18nDom.js';
import { icon } from './icons.js';
import {
  H, W, badgeTone, dateLabels, gridLines, listenChart, oneDecimal, scoreChart,
} from './statsCharts.js';

const SVG = 'http://www.w3.org/2000/svg';

function svgEl(doc, tag, attrs = {}, ...children) {
  const node = doc.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  for (const c of children) node.append(c);
  return node;
}

function chartFrame(doc, maxLabel, days) {
  const svg = svgEl(doc, 'svg', { viewBox: `0 0 ${W} ${H}`, class: 'p-chart', preserveAspectRatio: 'xMidYMid meet', role: 'img' });
  for (const g of gridLines()) {
    const attrs = { x1: g.x1, x2: g.x2, y1: g.y, y2: g.y, class: g.dashed ? 'p-grid' : 'p-grid is-zero' };
    if (g.dashed) attrs['stroke-dasharray'] = '3 4';
    svg.append(svgEl(doc, 'line', attrs));
  }
  const label = (x, y, text, anchor = 'start') => {
    const node = svgEl(doc, 'text', { x, y, 'text-anchor': anchor, class: 'p-axis' });
    node.textContent = text;
    return node;
  };
  svg.append(label(0, 14, maxLabel), label(0, 163, '0'));
  for (const l of dateLabels(days)) svg.append(label(l.x, l.y, l.text, l.anchor));
  return svg;
}

function bar(doc, b, cls, tip) {
  const rect = svgEl(doc, 'rect', { x: b.x, y: b.y, width: Math.max(0, b.w), height: b.h, rx: b.rx, class: cls });
  const title = svgEl(doc, 'title');
  title.textContent = tip;
  rect.append(title);
  return rect;
}

export function createStatsTab(ctx, root) {
  const { doc } = ctx;
  let generation = 0;

  function card(value, labelKey, iconName, tone) {
    return el(doc, 'div', { class: `vl-card p-figure is-${tone}` },
      el(doc, 'div', { class: 'p-figure-ico' }, icon(iconName, 'h-4 w-4', doc)),
      el(doc, 'div', { class: 'p-figure-val', text: String(value) }),
      el(doc, 'div', { class: 'p-figure-label', text: t(labelKey) }));
  }

  function panel(titleKey, iconName, ...body) {
    return el(doc, 'section', { class: 'vl-card p-panel' },
      el(doc, 'h3', { class: 'p-panel-title' }, icon(iconName, 'h-4 w-4', doc), t(titleKey)), ...body);
  }

  const none = () => el(doc, 'div', { class: 'p-none', text: t('p.stats.none') });

  function draw(s) {
    const days = Array.isArray(s.days) ? s.days : [];
    const cards = el(doc, 'div', { class: 'p-figures' },
      card(oneDecimal(s.totalListenMinutes ?? 0), 'p.stats.listen', 'headphones', 'sky'),
      card(s.totalSentences, 'p.stats.sentences', 'list', 'brand'),
      card(s.mediaVideosLearned, 'p.stats.videos', 'video', 'violet'),
      card(s.totalAttempts, 'p.stats.attempts', 'pen', 'emerald'),
      card(s.starred, 'p.stats.starred', 'star', 'amber'),
      card(s.due, 'p.stats.due', 'clock', 'rose'),
      card(s.streakDays, 'p.stats.streak', 'flame', 'orange'));

    const lc = listenChart(days);
    const listenSvg = chartFrame(doc, lc.maxLabel, days);
    for (const b of lc.bars) {
      listenSvg.append(bar(doc, b, 'p-bar-listen', `${b.day}: ${oneDecimal(b.minutes)} · ${t('p.session.sentences', { n: b.sentences })}`));
    }
    const sc = scoreChart(days);
    const scoreSvg = chartFrame(doc, sc.maxLabel, days);
    for (const b of sc.bars) {
      const who = t(b.kind === 'write' ? 'p.stats.legend.write' : 'p.stats.legend.speak');
      scoreSvg.append(bar(doc, b, b.kind === 'write' ? 'p-bar-write' : 'p-bar-speak', `${b.day} · ${who}: ${b.pct}%`));
    }
    const legend = el(doc, 'div', { class: 'p-legend' },
      el(doc, 'span', { class: 'p-legend-item' }, el(doc, 'i', { class: 'p-sq is-write' }), t('p.stats.legend.write')),
      el(doc, 'span', { class: 'p-legend-item' }, el(doc, 'i', { class: 'p-sq is-speak' }), t('p.stats.legend.speak')));

    const videos = Array.isArray(s.mediaVideoStats) ? s.mediaVideoStats : [];
    const videoList = videos.length ? el(doc, 'div', { class: 'p-lines' }, ...videos.map((v) => {
      const badge = v.avgScore === null || v.avgScore === undefined
        ? el(doc, 'span', { class: 'p-badge is-none', text: '—' })
        : el(doc, 'span', { class: `p-badge is-${badgeTone(Math.round(v.avgScore * 100))}`, text: `${Math.round(v.avgScore * 100)}%` });
      return el(doc, 'div', { class: 'p-line' },
        el(doc, 'div', { class: 'p-line-main' },
          el(doc, 'div', { class: 'p-line-title', title: v.title, text: v.title }),
          el(doc, 'div', { class: 'vl-dim', text: t('p.stats.videoDone', { done: v.doneSegments, total: v.totalSegments }) })),
        badge);
    })) : none();

    const words = Array.isArray(s.topMissedWords) ? s.topMissedWords : [];
    const wordList = words.length ? el(doc, 'div', { class: 'p-chips' }, ...words.map((w) => el(doc, 'span', { class: 'p-chip is-missed' },
      w.word, el(doc, 'span', { class: 'p-chip-count', text: ` (${t('p.stats.missedCount', { n: w.count })})` })))) : none();

    const hardest = Array.isArray(s.hardest) ? s.hardest : [];
    const hardList = hardest.length ? el(doc, 'div', { class: 'p-lines' }, ...hardest.map((r) => {
      const p = Math.round((r.avgScore ?? 0) * 100);
      return el(doc, 'div', { class: 'p-line' },
        el(doc, 'div', { class: 'p-line-main p-line-text sel', text: r.text }),
        el(doc, 'span', { class: `p-badge is-${badgeTone(p)}`, text: t('p.stats.avg', { pct: p, n: r.attempts }) }));
    })) : none();

    root.replaceChildren(
      cards,
      el(doc, 'div', { class: 'p-two' },
        panel('p.stats.chart.listen', 'headphones', listenSvg),
        panel('p.stats.chart.score', 'chart', scoreSvg, legend)),
      el(doc, 'div', { class: 'p-two' },
        panel('p.stats.videoAvg', 'video', videoList),
        panel('p.stats.missedWords', 'alert', wordList)),
      panel('p.stats.hardest', 'flame', hardList));
  }

  async function renderStats() {
    const mine = ++generation;
    let s;
    try {
      s = await ctx.bridge.stats(30);
    } catch (e) {
      if (mine !== generation) return;
      root.replaceChildren(el(doc, 'div', { class: 'p-error', role: 'alert', text: String(e) }));
      return;
    }
    if (mine !== generation) return;
    if (!s || typeof s !== 'object') {
      root.replaceChildren(emptyState(doc, 'chart', t('p.stats.none')));
      return;
    }
    draw(s);
  }

  return { renderStats, draw, show: renderStats, render: renderStats };
}

