// Live records kept per sensor: a window of the last seconds, one column per numeric field
// of the records (whatever fields the gateway sends), for the charts to draw from. Plain
// data, no DOM.

export const TILE_SECONDS = 30;
export const DETAIL_SECONDS = 120;

// A record with more numeric fields than this is cut to its first ones (a live message
// is a dozen fields; no publisher makes the page keep hundreds of columns).
const MOST_COLUMNS = 32;

export class LiveSeries {
  constructor(seconds = DETAIL_SECONDS) {
    this.seconds = seconds;
    this.t = [];
    this.cols = new Map(); // field name -> values, null where a record had none
    this.last = null; // the latest record
    this.version = 0; // grows with every record taken
  }

  // Takes one live record; false when it has no usable time.
  add(rec) {
    const ms = Date.parse(rec.time);
    if (!Number.isFinite(ms)) return false;
    const t = ms / 1000;
    const n = this.t.length;
    if (n && t < this.t[n - 1] - this.seconds) this.clear(); // the gateway's clock went back
    for (const [k, v] of Object.entries(rec)) {
      if (typeof v !== 'number' || this.cols.has(k) || this.cols.size >= MOST_COLUMNS) continue;
      this.cols.set(k, new Array(this.t.length).fill(null));
    }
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

  // [times, ...columns] of the last `seconds`, for uPlot; a field no record had is a
  // column of nulls.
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
