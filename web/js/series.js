// Live records kept per sensor: a window of the last seconds, one column for each field
// asked for (the fields the charts draw), for the charts to draw from; the latest record
// whole. Plain data, no DOM.

export const TILE_SECONDS = 30;
export const DETAIL_SECONDS = 120;

export class LiveSeries {
  constructor(seconds = DETAIL_SECONDS, fields = []) {
    this.seconds = seconds;
    this.t = [];
    this.cols = new Map(); // field name -> values, null where a record had none
    this.last = null; // the latest record
    this.version = 0; // grows with every record taken
    this.keep(fields);
  }

  // Keeps these fields too from now on (none before: a column of nulls).
  keep(fields) {
    for (const f of fields) if (!this.cols.has(f)) this.cols.set(f, new Array(this.t.length).fill(null));
  }

  // Takes one live record; false when it has no usable time.
  add(rec) {
    const ms = Date.parse(rec.time);
    if (!Number.isFinite(ms)) return false;
    const t = ms / 1000;
    const n = this.t.length;
    if (n && t < this.t[n - 1] - this.seconds) this.clear(); // the gateway's clock went back
    this.t.push(t);
    for (const [k, col] of this.cols) {
      const v = rec[k];
      col.push(Number.isFinite(v) ? v : null);
    }
    this.last = rec;
    this.version++;
    const from = t - this.seconds;
    if (this.t[0] < from) {
      let k = 0;
      while (k < this.t.length && this.t[k] < from) ++k;
      // Cut in chunks: an array shifts less often.
      if (k >= 32 || k === this.t.length) this.cut(k);
    }
    return true;
  }

  cut(k) {
    this.t.splice(0, k);
    for (const col of this.cols.values()) col.splice(0, k);
  }

  clear() {
    this.cut(this.t.length);
    this.last = null;
  }

  // [times, ...columns] of the last `seconds`, for uPlot; a field not kept is a column
  // of nulls.
  window(seconds, fields) {
    const n = this.t.length;
    if (!n) return [[], ...fields.map(() => [])];
    const from = this.t[n - 1] - seconds;
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.t[mid] < from) lo = mid + 1;
      else hi = mid;
    }
    return [this.t.slice(lo), ...fields.map((f) => (this.cols.has(f) ? this.cols.get(f).slice(lo) : new Array(n - lo).fill(null)))];
  }
}
