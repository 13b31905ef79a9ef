// Building the page's elements. Text from the broker only ever goes in as text (a text
// node or an attribute value), never as markup.
//
// No element gets an inline event handler or an inline style: an attribute named on...
// (any case) or style is a programming error and throws, whatever its value. Listeners
// are given as functions under `on`, and looks are in line.css (the page's policy allows
// neither inline scripts nor inline styles, so such an attribute would only fail later,
// quietly).
import { idParts } from './text.js';

// el('div', {class: 'x', dataset: {sensor: id}, title: t, on: {click: f}}, child, 'text', ...)
export function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  setAttrs(e, attrs);
  append(e, children);
  return e;
}

const SVG = 'http://www.w3.org/2000/svg';
export function svg(tag, attrs, ...children) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    refuse(k);
    if (v != null) e.setAttribute(k, String(v));
  }
  append(e, children);
  return e;
}

// Throws for an attribute that would be an inline handler or style.
export function refuse(name) {
  const n = String(name).toLowerCase();
  if (n.startsWith('on') || n === 'style')
    throw new Error(`dom: no "${name}" attribute on the page's elements (listeners go under "on", looks in line.css)`);
}

function setAttrs(e, attrs) {
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'on') {
      for (const [type, fn] of Object.entries(v || {})) {
        if (typeof fn !== 'function') throw new Error(`dom: the listener for "${type}" is no function`);
        e.addEventListener(type, fn);
      }
      continue;
    }
    refuse(k);
    if (v == null || v === false) continue;
    if (k === 'class') e.className = v;
    else if (k === 'dataset') for (const [dk, dv] of Object.entries(v)) e.dataset[dk] = String(dv);
    else if (k === 'text') e.textContent = String(v);
    else if (v === true) e.setAttribute(k, '');
    else e.setAttribute(k, String(v));
  }
}

function append(e, children) {
  for (const c of children.flat()) {
    if (c == null || c === false) continue;
    e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

// Sets an element's text only when it changed (no layout work for a repeat).
export function setText(e, text) {
  const t = text == null ? '' : String(text);
  if (e.textContent !== t) e.textContent = t;
}

export function clear(e) {
  e.replaceChildren();
}

// A sensor id as the page shows it: its text, each invisible or direction character as a
// marked escape (\u202E), so that no id can pass for another.
export function idNodes(id) {
  return idParts(id).map((p) =>
    p.text != null ? document.createTextNode(p.text) : el('span', { class: 'id-esc', title: 'an invisible or text-direction character in the id', text: p.escape }),
  );
}
