// The page's style sheet and script, written into every index.html. The
// script reads the embedded data (report/page.h) and draws the charts of the
// range named in the address (#day, #week, #month, #year; the day when none)
// with Chart.js, without animation, so that a chart is complete once drawn.
// Texts go into the document as text nodes and titles only, never as HTML.
#include "report/page.h"

namespace quorvel::report {

// The script below relies on parts of this sheet. It makes the charts responsive without a kept
// aspect ratio, so their height comes from `.chart`: without the fixed 260px and the relative
// position a canvas has no box to fit. `nav a.active` is the class that show() toggles on the link
// of the drawn range. `#charts` spans both columns of `main`, and inside it as many charts of at
// least 36em stand side by side as fit: two at the full 1280px with a 16px font (36 + 1 + 36 = 73
// of 80em). Tabular digits keep the numbers in table cells aligned.
const std::string_view page_style = R"css(
body { font-family: "DejaVu Sans", Verdana, sans-serif; margin: 0 auto; max-width: 1280px;
       padding: 0 1em 2em; color: #222; background: #fff; }
header h1 { margin: 0.6em 0 0.1em; font-size: 1.6em; }
header p { margin: 0 0 0.8em; color: #555; }
main { display: grid; grid-template-columns: minmax(23em, 1fr) minmax(24em, 2fr); gap: 0 2em; }
#charts { grid-column: 1 / -1; }
h2 { font-size: 1.15em; margin: 0.8em 0 0.4em; }
table { border-collapse: collapse; }
th, td { padding: 0.15em 0.8em 0.15em 0; text-align: left; font-weight: normal; }
tbody th, #current th { color: #555; }
td { font-variant-numeric: tabular-nums; }
nav { margin: 0.6em 0; }
nav a { display: inline-block; padding: 0.3em 0.9em; margin-right: 0.3em; border: 1px solid #aaa;
        border-radius: 4px; color: #222; text-decoration: none; }
nav a.active { background: #2b6cb0; border-color: #2b6cb0; color: #fff; }
.charts { display: grid; grid-template-columns: repeat(auto-fit, minmax(36em, 1fr)); gap: 1em; }
figure { margin: 0; }
figcaption { font-weight: bold; margin-bottom: 0.2em; }
.chart { position: relative; height: 260px; }
.empty { font-size: 1.2em; margin: 2em 0; }
)css";

// Times are in seconds, so each Date gets them times 1000, and its UTC getters read a wall time
// without the browser's zone. momentOf looks up the offset twice: the first guess treats the wall
// time as a moment, the second uses the nearly right moment. ticksOf takes the first step whose
// limit covers the span: a day gets ticks every 3 hours, a week daily ones; longer than 62 days
// goes by months, so find() has a match. A chart is destroyed before its canvas is used again,
// because Chart.js refuses a canvas still in use.
const std::string_view page_script = R"js(
(function () {
  'use strict';
  const data = JSON.parse(document.getElementById('weather-data').textContent);
  const colours = ['#d62728', '#1f77b4', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b'];
  const compass = { 0: 'N', 90: 'E', 180: 'S', 270: 'W', 360: 'N' };
  const two = (n) => String(n).padStart(2, '0');

  // Times are moments; each is shown as the station's wall clock read it,
  // by the offsets the data carries, whatever this browser's time zone.
  const offsets = data.offsets || [];
  function offsetAt(x) {
    let offset = offsets.length ? offsets[0][1] : 0;
    for (const [from, o] of offsets) {
      if (x < from) break;
      offset = o;
    }
    return offset;
  }
  const wallOf = (x) => x + offsetAt(x);
  // A moment that a wall time names (one of the two where it is repeated).
  const momentOf = (wall) => wall - offsetAt(wall - offsetAt(wall));
  function dateText(x) {
    const d = new Date(wallOf(x) * 1000);
    return d.getUTCFullYear() + '-' + two(d.getUTCMonth() + 1) + '-' + two(d.getUTCDate());
  }
  function clockText(x, seconds) {
    const d = new Date(wallOf(x) * 1000);
    const text = two(d.getUTCHours()) + ':' + two(d.getUTCMinutes());
    return seconds ? text + ':' + two(d.getUTCSeconds()) : text;
  }
  // Ticks on whole hours, days or months of the wall clock, and how they read.
  function ticksOf(from, to) {
    const span = to - from;
    const wallFrom = wallOf(from), wallTo = wallOf(to);
    const ticks = [];
    if (span > 62 * 86400) {
      const d = new Date(wallFrom * 1000);
      let year = d.getUTCFullYear(), month = d.getUTCMonth() + 1;
      for (;;) {
        if (month > 11) { month -= 12; ++year; }
        const wall = Date.UTC(year, month, 1) / 1000;
        if (wall > wallTo) break;
        ticks.push(momentOf(wall));
        ++month;
      }
      return { ticks: ticks, text: (x) => dateText(x).slice(0, 7) };
    }
    const steps = [[600, 60, true], [3600, 600, true], [6 * 3600, 3600, false], [2 * 86400, 3 * 3600, false],
                   [8 * 86400, 86400, false], [62 * 86400, 7 * 86400, false]];
    const [, step, seconds] = steps.find(([limit]) => span <= limit);
    for (let wall = Math.ceil(wallFrom / step) * step; wall <= wallTo; wall += step) {
      const x = momentOf(wall);
      if (x >= from && x <= to && (!ticks.length || x > ticks[ticks.length - 1])) ticks.push(x);
    }
    const text = step >= 86400 ? (x) => dateText(x).slice(5) : (x) => clockText(x, seconds);
    return { ticks: ticks, text: text };
  }

  function dataset(series, index, unit) {
    const few = series.points.length <= 60;
    const common = {
      label: series.label + ' (' + unit + ')',
      // Bars read a pair as a range of values, not as a time and a value.
      data: series.type === 'bar' ? series.points.map((p) => ({ x: p[0], y: p[1] }))
                                  : series.points,
      borderColor: colours[index % colours.length],
      backgroundColor: colours[index % colours.length],
      yAxisID: series.axis,
    };
    if (series.type === 'bar') {
      return Object.assign(common, { type: 'bar', borderWidth: 0,
                                     backgroundColor: 'rgba(31, 119, 180, 0.45)',
                                     borderColor: 'rgba(31, 119, 180, 0.45)' });
    }
    if (series.type === 'points') {
      return Object.assign(common, { type: 'line', showLine: false, pointRadius: 1.5,
                                     pointHoverRadius: 3, label: series.label + ' (°)' });
    }
    return Object.assign(common, { type: 'line', borderWidth: 1.5, pointRadius: few ? 2 : 0,
                                   pointHoverRadius: 3, spanGaps: false, tension: 0 });
  }

  function chartOptions(chart, from, to) {
    const marks = ticksOf(from, to);
    const scales = {
      x: { type: 'linear', min: from, max: to,
           afterBuildTicks: (scale) => { scale.ticks = marks.ticks.map((x) => ({ value: x })); },
           ticks: { maxRotation: 0, autoSkipPadding: 12, callback: (value) => marks.text(value) } },
      y: { type: 'linear', title: { display: true, text: chart.unit } },
    };
    if (chart.series.some((s) => s.axis === 'direction')) {
      scales.direction = { type: 'linear', position: 'right', min: 0, max: 360,
                           grid: { drawOnChartArea: false },
                           ticks: { stepSize: 90, callback: (value) => compass[value] } };
    }
    // Amounts and speeds start at nothing.
    if (chart.id === 'rain' || chart.id === 'wind') scales.y.min = 0;
    return {
      animation: false,
      responsive: true,
      maintainAspectRatio: false,
      interaction: { mode: 'nearest', axis: 'x', intersect: false },
      scales: scales,
      plugins: {
        legend: { labels: { boxWidth: 12 } },
        tooltip: { callbacks: {
          title: (items) => items.length ? (items[0].dataset.type === 'bar'
                                            ? dateText(items[0].parsed.x)
                                            : dateText(items[0].parsed.x) + ' ' +
                                              clockText(items[0].parsed.x, true)) : '',
        } },
      },
    };
  }

  const charts = {};
  function show(name) {
    const range = data.ranges.find((r) => r.name === name) || data.ranges[0];
    if (!range) return;
    // The first readings of a new station still get an axis of some width.
    let from = range.from, to = range.to;
    if (to - from < 120) { const middle = (from + to) / 2; from = middle - 60; to = middle + 60; }
    for (const chart of range.charts) {
      const canvas = document.getElementById('chart-' + chart.id);
      if (!canvas) continue;
      if (charts[chart.id]) charts[chart.id].destroy();
      charts[chart.id] = new Chart(canvas, {
        type: 'line',
        data: { datasets: chart.series.map((s, i) => dataset(s, i, chart.unit)) },
        options: chartOptions(chart, from, to),
      });
    }
    for (const link of document.querySelectorAll('nav a')) {
      link.classList.toggle('active', link.getAttribute('href') === '#' + range.name);
    }
    document.body.dataset.range = range.name;
  }

  function fromAddress() {
    show(location.hash.replace(/^#/, '') || 'day');
  }
  window.addEventListener('hashchange', fromAddress);
  fromAddress();
})();
)js";

}  // namespace quorvel::report
