// The opened sensor's teach: the two buttons (a proposal only, or the proposal written to
// RAM through the gateway's guarded write), the answer's picture on NORM's scale (the
// clear beam's level, the targets' levels, the threshold and hysteresis present and
// proposed: every number from the gateway's answer, none worked out here), and the
// reserve's course since the page opened, from the gateway's reserve messages.
import { el, setText } from './dom.js';
import { recordLabel, recordRange, reserveText } from './model.js';
import { clockText } from './text.js';

export const TEACH_SECONDS = 10;

const TEACHES = [
  { action: 'teach', text: 'Teach', payload: {}, title: 'Measure and propose a threshold and hysteresis; nothing is written' },
  { action: 'teach-ram', text: 'Teach and write RAM', payload: { apply: 'ram' }, title: "Measure, and write the proposal to the sensor's RAM with verify" },
];

const COLORS = {
  axis: '#93a1b3', clear: '#4cc9f0', target: '#f4a261', present: '#93a1b3', proposal: '#ffd166', text: '#e6edf5', grid: '#2a3544',
};

export class TeachCard {
  // send(command, payload, onReply, waitMs): the opened sensor's way to send a command and
  // show its answer.
  constructor(store, id, send) {
    this.store = store;
    this.id = id;
    this.courseShown = -1;
    this.buttons = TEACHES.map((t) =>
      el('button', {
        type: 'button', dataset: { action: t.action }, text: t.text, title: t.title,
        on: { click: () => this.teach(t, send) },
      }),
    );
    this.summary = el('div', { class: 'teach-summary', dataset: { teach: '' }, text: `Teach measures for ${TEACH_SECONDS} s while the sensor sees targets pass.` });
    this.picture = el('canvas', { class: 'teach-canvas', width: '640', height: '170', hidden: true, 'aria-label': "The teach's levels on NORM's scale" });
    this.courseText = el('div', { class: 'teach-legend', dataset: { course: '0' } });
    this.course = el('canvas', { class: 'course-canvas', width: '640', height: '90', 'aria-label': "The reserve's course" });
    this.root = el(
      'section',
      { class: 'card' },
      el('h3', { text: 'Switching reserve and teach' }),
      this.courseText,
      this.course,
      el('div', { class: 'actions' }, ...this.buttons),
      this.summary,
      this.picture,
    );
  }

  teach(t, send) {
    for (const b of this.buttons) b.disabled = true;
    const payload = { seconds: TEACH_SECONDS, ...t.payload, by: this.store.by() };
    setText(this.summary, `Measuring for ${TEACH_SECONDS} s…`);
    send('teach', payload, (reply) => {
      for (const b of this.buttons) b.disabled = false;
      this.show(reply);
    }, TEACH_SECONDS * 1000 + 20000);
  }

  // The answer: its levels and settings in words and on NORM's scale.
  show(reply) {
    const lv = reply && reply.levels;
    if (!lv || typeof lv !== 'object') {
      setText(this.summary, 'No levels in the answer.');
      this.picture.hidden = true;
      return;
    }
    const present = (reply.present && reply.present.setting) || null;
    const proposal = reply.proposal && reply.proposal.ok === true ? reply.proposal.setting : null;
    const lines = [];
    if (lv.clear) lines.push(`clear beam: NORM ${lv.clear.norm} (noise ${lv.clear.noise}), DAT0 ${lv.clear.dat0}`);
    else lines.push('clear beam: not seen');
    if (lv.targets) lines.push(`targets: NORM ${lv.targets.min} … ${lv.targets.max} (typical ${lv.targets.typical})`);
    else lines.push('targets: none seen');
    lines.push(`${lv.samples} records, ${lv.events} events, from the ${lv.source}`);
    if (present) lines.push(`present: threshold ${present.threshold}, hysteresis ${present.hysteresis}${reserveOfText(reply.present.reserve)}`);
    if (proposal) lines.push(`proposed: threshold ${proposal.threshold}, hysteresis ${proposal.hysteresis}${reserveOfText(reply.proposal.reserve)}`);
    else if (reply.proposal && typeof reply.proposal.reason === 'string') lines.push(`no proposal: ${reply.proposal.reason}`);
    lines.push(reply.applied ? `written to ${String(reply.applied).toUpperCase()} at ${clockText(Date.now())}` : 'nothing written');
    setText(this.summary, lines.join('\n'));
    this.summary.dataset.teach = proposal ? 'proposal' : 'none';
    this.summary.dataset.applied = reply.applied ? String(reply.applied) : '';
    this.picture.hidden = false;
    drawLevels(this.picture, this.store.sensor(this.id).meta, lv, present, proposal);
  }

  // The reserve's course, when a new point came.
  update() {
    const s = this.store.sensor(this.id);
    const pts = s.course.points;
    const key = pts.length ? pts.length * 1e13 + pts[pts.length - 1][0] : 0;
    if (key === this.courseShown) return;
    this.courseShown = key;
    this.courseText.dataset.course = String(pts.length);
    setText(this.courseText, `Reserve ${reserveText(s.reserve)}${pts.length ? `, ${pts.length} judgement${pts.length === 1 ? '' : 's'} since this page opened` : ''}`);
    drawCourse(this.course, pts);
  }
}

function reserveOfText(r) {
  return r && typeof r.reserve === 'number' ? ` (reserve ${r.reserve} %, ${r.short} side)` : '';
}

// NORM across, the levels as bars standing on it: the targets' band from the lowest to
// the highest with the typical one, the clear beam's level with its noise; the threshold
// and hysteresis as lines, present dashed and proposed solid.
function drawLevels(canvas, meta, lv, present, proposal) {
  const ctx = canvas.getContext('2d');
  const W = canvas.width;
  const H = canvas.height;
  ctx.clearRect(0, 0, W, H);
  const values = [lv.clear?.norm, lv.targets?.max, present?.threshold, present?.hysteresis, proposal?.threshold, proposal?.hysteresis].filter(Number.isFinite);
  const range = recordRange(meta, 'norm');
  const top = range ? Math.max(range[1], ...values) : Math.ceil((Math.max(1, ...values) * 1.1) / 10) * 10;
  const padL = 10;
  const padR = 10;
  const base = H - 22;
  const x = (v) => padL + (v / top) * (W - padL - padR);
  ctx.font = '11px sans-serif';
  ctx.fillStyle = COLORS.axis;
  ctx.strokeStyle = COLORS.grid;
  ctx.beginPath();
  ctx.moveTo(padL, base + 0.5);
  ctx.lineTo(W - padR, base + 0.5);
  ctx.stroke();
  for (const v of [0, top]) {
    ctx.textAlign = v === 0 ? 'left' : 'right';
    ctx.fillText(String(Math.round(v)), x(v), H - 6);
  }
  ctx.textAlign = 'center';
  ctx.fillText(recordLabel(meta, 'norm'), W / 2, H - 6);
  if (lv.targets) {
    ctx.fillStyle = 'rgba(244, 162, 97, 0.35)';
    ctx.fillRect(x(lv.targets.min), 30, Math.max(2, x(lv.targets.max) - x(lv.targets.min)), base - 30);
    ctx.fillStyle = COLORS.target;
    ctx.fillRect(x(lv.targets.typical) - 2, 30, 4, base - 30);
    ctx.fillText('targets', x(lv.targets.typical), 24);
  }
  if (lv.clear) {
    const w = Math.max(4, x(lv.clear.norm + lv.clear.noise) - x(lv.clear.norm - lv.clear.noise));
    ctx.fillStyle = COLORS.clear;
    ctx.fillRect(x(lv.clear.norm) - w / 2, 30, w, base - 30);
    ctx.fillText('clear', Math.min(W - 20, x(lv.clear.norm)), 24);
  }
  // A threshold's caption left of its line, a hysteresis' right of it: close ones stay apart.
  const line = (v, color, dash, label, y, align) => {
    if (!Number.isFinite(v)) return;
    ctx.strokeStyle = color;
    ctx.setLineDash(dash);
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(x(v), 36);
    ctx.lineTo(x(v), base);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = color;
    ctx.textAlign = align;
    ctx.fillText(label, x(v) + (align === 'right' ? -4 : 4), y);
  };
  line(present?.threshold, COLORS.present, [5, 4], `${recordLabel(meta, 'trsh')} ${present?.threshold}`, 12, 'right');
  line(present?.hysteresis, COLORS.present, [2, 3], `hyst ${present?.hysteresis}`, 12, 'left');
  line(proposal?.threshold, COLORS.proposal, [], `→ ${proposal?.threshold}`, base - 6, 'right');
  line(proposal?.hysteresis, COLORS.proposal, [], `→ ${proposal?.hysteresis}`, base - 6, 'left');
  ctx.lineWidth = 1;
}

// The reserve in percent over time, 0 to 100, with the ok and low lines' places left to
// the colours: a line through the points.
function drawCourse(canvas, pts) {
  const ctx = canvas.getContext('2d');
  const W = canvas.width;
  const H = canvas.height;
  ctx.clearRect(0, 0, W, H);
  ctx.strokeStyle = COLORS.grid;
  ctx.strokeRect(0.5, 0.5, W - 1, H - 1);
  if (!pts.length) return;
  const t0 = pts[0][0];
  const span = Math.max(1, pts[pts.length - 1][0] - t0);
  const x = (t) => 6 + ((t - t0) / span) * (W - 12);
  const y = (p) => H - 6 - (Math.max(0, Math.min(100, p)) / 100) * (H - 12);
  ctx.strokeStyle = COLORS.clear;
  ctx.fillStyle = COLORS.clear;
  ctx.lineWidth = 2;
  ctx.beginPath();
  pts.forEach(([t, p], i) => (i ? ctx.lineTo(x(t), y(p)) : ctx.moveTo(x(t), y(p))));
  ctx.stroke();
  for (const [t, p] of pts) ctx.fillRect(x(t) - 2, y(p) - 2, 4, 4);
  ctx.lineWidth = 1;
  ctx.fillStyle = COLORS.axis;
  ctx.font = '11px sans-serif';
  ctx.textAlign = 'right';
  ctx.fillText(`${pts[pts.length - 1][1]} %`, W - 6, 14);
}
