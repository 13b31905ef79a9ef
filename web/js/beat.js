// The page's redraw beat: one timer for every view. Each view does its share on the beats
// it needs (the opened sensor's chart on every one, tiles on every one to every fourth as
// few or many are on screen, times and texts on every fourth).
export const BEAT_MS = 250;

export class Beat {
  constructor(ms = BEAT_MS) {
    this.count = 0;
    this.fns = new Set();
    this.timer = setInterval(() => {
      const n = this.count++;
      for (const fn of this.fns) fn(n);
    }, ms);
  }

  // fn(n) on every beat, n counting from 0; returns what stops it.
  on(fn) {
    this.fns.add(fn);
    return () => this.fns.delete(fn);
  }

  stop() {
    clearInterval(this.timer);
  }
}
