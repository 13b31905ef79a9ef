// The page's element builder refuses inline handlers and inline styles, whatever their
// value: checked here on a stand-in document (the browser tests check the page itself
// for policy violations). Usage: node --test tests/web/dom.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';

class FakeNode {}
class FakeElement extends FakeNode {
  constructor(tag, ns = null) {
    super();
    this.tag = tag;
    this.ns = ns;
    this.attrs = new Map();
    this.listeners = [];
    this.children = [];
    this.dataset = {};
    this.className = '';
    this.textContent = '';
  }
  setAttribute(k, v) { this.attrs.set(k, v); }
  addEventListener(type, fn) { this.listeners.push([type, fn]); }
  append(...c) { this.children.push(...c); }
}
globalThis.Node = FakeNode;
globalThis.document = {
  createElement: (tag) => new FakeElement(tag),
  createElementNS: (ns, tag) => new FakeElement(tag, ns),
  createTextNode: (text) => Object.assign(new FakeNode(), { text }),
};
const { el, svg } = await import('../../web/js/dom.js');

test('an on... attribute throws, in any case and with any value, on HTML and SVG elements', () => {
  for (const [name, value] of [['onerror', 'window.x=1'], ['onclick', () => {}], ['ONCLICK', 'x'], ['onMouseOver', 'x'], ['onload', null]]) {
    assert.throws(() => el('img', { [name]: value }), /no "[^"]+" attribute/, name);
    assert.throws(() => svg('svg', { [name]: value }), /no "[^"]+" attribute/, `svg ${name}`);
  }
});

test('a style attribute throws: looks are in the style sheet', () => {
  assert.throws(() => el('div', { style: 'color: red' }), /no "style" attribute/);
  assert.throws(() => svg('rect', { STYLE: 'fill: red' }), /no "STYLE" attribute/);
});

test('listeners are functions given under "on"', () => {
  const f = () => {};
  const e = el('button', { on: { click: f, keydown: f }, type: 'button' });
  assert.deepEqual(e.listeners, [['click', f], ['keydown', f]]);
  assert.equal(e.attrs.get('type'), 'button');
  assert.equal([...e.attrs.keys()].some((k) => k.startsWith('on')), false);
  assert.throws(() => el('button', { on: { click: 'alert(1)' } }), /no function/);
});

test('text from the broker goes in as attribute values and text nodes, never as markup', () => {
  const hostile = '<img src=x onerror=alert(1)>';
  const e = el('div', { title: hostile, dataset: { sensor: hostile }, class: 'tile' }, hostile, 7, null, false);
  assert.equal(e.attrs.get('title'), hostile);
  assert.equal(e.dataset.sensor, hostile);
  assert.equal(e.className, 'tile');
  assert.deepEqual(e.children.map((c) => c.text), [hostile, '7']);
  assert.equal(el('span', { text: hostile }).textContent, hostile);
  // Empty and false attributes are left out; true is present.
  const f = el('input', { required: true, hidden: false, title: null });
  assert.deepEqual([...f.attrs], [['required', '']]);
});
