// The grid of tiles: one per sensor the store shows, in the order of their ids. It knows
// which tiles are on screen and has the store follow their live records, and redraws them
// on the page's beat.
import { CHART_FIELDS } from './charts.js';
import { el } from './dom.js';
import { TILE_SECONDS } from './series.js';
import { Tile } from './tiles.js';
import { compareIds } from './model.js';

// Tiles are redrawn 4, 2 or 1 times a second as few or many are on screen (every redraw
// of a wall screen full of tiles costs the same whatever changed).
function tileEvery(visible) {
  return visible <= 12 ? 1 : visible <= 32 ? 2 : 4;
}

export class GridView {
  constructor(store, beat) {
    this.store = store;
    this.tiles = new Map(); // id -> Tile
    this.order = []; // ids in tile order
    this.visible = new Set(); // tiles on screen
    this.byRoot = new WeakMap(); // a tile's element -> the tile
    this.emptyEl = el('p', { class: 'empty', text: 'No sensor has reported under this prefix yet.' });
    this.grid = el('main', { class: 'grid', 'aria-label': 'Sensors' });
    this.root = el('div', { class: 'grid-wrap' }, this.emptyEl, this.grid);

    this.observer = new IntersectionObserver((entries) => this.seen(entries), { rootMargin: '120px 0px' });
    this.resizer = new ResizeObserver(() => {
      clearTimeout(this.resizeTimer);
      this.resizeTimer = setTimeout(() => {
        for (const t of this.visible) t.resize();
      }, 100);
    });
    this.resizer.observe(this.grid);

    store.on('shown', (id, on) => (on ? this.add(id) : this.drop(id)));
    store.on('sensor', (id) => this.tiles.get(id)?.update());
    store.on('states', () => {
      for (const t of this.tiles.values()) t.update();
    });
    store.on('opened', (id, before) => {
      this.tiles.get(before)?.root.classList.remove('opened');
      this.tiles.get(id)?.root.classList.add('opened');
    });
    beat.on((n) => this.tick(n));
  }

  add(id) {
    if (this.tiles.has(id)) return;
    const tile = new Tile(this.store, id);
    this.tiles.set(id, tile);
    this.byRoot.set(tile.root, tile);
    let i = this.order.findIndex((o) => compareIds(o, id) > 0);
    if (i < 0) i = this.order.length;
    const before = i < this.order.length ? this.tiles.get(this.order[i]).root : null;
    this.order.splice(i, 0, id);
    this.grid.insertBefore(tile.root, before);
    if (this.store.opened === id) tile.root.classList.add('opened');
    this.observer.observe(tile.root);
    this.emptyEl.hidden = true;
    tile.update();
  }

  drop(id) {
    const tile = this.tiles.get(id);
    if (!tile) return;
    this.observer.unobserve(tile.root);
    this.setVisible(tile, false);
    tile.dropChart();
    tile.root.remove();
    this.tiles.delete(id);
    this.order.splice(this.order.indexOf(id), 1);
    this.emptyEl.hidden = this.order.length > 0;
  }

  seen(entries) {
    for (const e of entries) {
      const tile = this.byRoot.get(e.target);
      if (tile && this.tiles.get(tile.id) === tile) this.setVisible(tile, e.isIntersecting);
    }
  }

  // Live records are followed for a tile on screen only.
  setVisible(tile, on) {
    if (tile.visible === on) return;
    tile.visible = on;
    if (on) {
      this.visible.add(tile);
      this.store.follow(tile.id, 'tile', TILE_SECONDS, CHART_FIELDS);
      tile.draw();
    } else {
      this.visible.delete(tile);
      this.store.unfollow(tile.id, 'tile');
      tile.dropChart();
    }
  }

  tick(beat) {
    // A tile's first NORM is shown at once; after that, at the tiles' rate.
    const all = beat % tileEvery(this.visible.size) === 0;
    for (const t of this.visible) {
      if (!all && t.drawn) continue;
      const s = this.store.sensor(t.id);
      if (s && s.series) t.draw();
    }
    if (beat % 4 === 0) {
      const now = Date.now();
      for (const t of this.visible) t.update(now);
    }
  }
}
