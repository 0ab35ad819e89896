// The playground page: an editor, the views of the compilation, and a stepper over a recorded
// run. All work is done by the JSON API (of the server, or of the same code in a worker, see
// api()); this file only draws.
//
// One rule holds the page together: every view says which version of the text it came from.
// An edit bumps the version; a view of an older version is marked stale or cleared, and an
// answer that arrives for an older version is dropped.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  examples: [],
  version: 0,          // bumped by every edit of the text
  loaded: null,        // {name, text} of the example last loaded, to tell whether it was edited
  compilation: null,   // the last /api/compile answer, with .version, .nodes and offsets
  run: null,           // the last /api/run answer, with .version
  states: [],          // checkpoints of the machine state, one every CHECKPOINT steps
  position: 0,         // the state shown: before step `position` of the recorded steps
  firstStep: 0,
  priorOutput: '',
  breakpoints: new Set(),  // source lines
  marks: [],           // [{from, to, kind}] offsets drawn over the editor
  lineStarts: [0],
  band: null,          // the statement under the caret: a tree node index
  picked: null,        // {from, to} chosen by a click on the tree or a list
  escaped: false,      // Esc was the last key in the editor: Tab leaves it
  tree: null,          // the drawn tree: positions and the view box
  check: null,         // the assembler's verdict on the text, for the machines without a tree
  native: null,        // the native tier's rows for the text of .version (/api/native)
};
const CHECKPOINT = 64;
const TREE_NODES_DRAWN = 4000;
const READABLE_SCALE = 0.8;   // the least zoom at which the tree's labels read
const STATEMENTS = new Set(['Declaration', 'Assignment', 'If', 'While', 'PrintInt']);
const CONDITIONS = new Set(['Equals', 'LessThan', 'And', 'Or', 'Not', 'True', 'False']);

// ---- Helpers ------------------------------------------------------------------------------

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

// The page asks its questions through this one seam. Served by vmlab-serve it asks the server;
// as a static site (the page's "vmlab-answers" tag names a worker script) the same C++ answer
// function, compiled to WebAssembly, answers in a Web Worker, so that a long run never holds
// up the page. Every POST says it sends JSON: the server answers state-changing routes only then.
const answersBy = document.querySelector('meta[name="vmlab-answers"]')?.content || 'server';
const worker = {thread: null, next: 1, waiting: new Map()};

function workerThread() {
  if (worker.thread) return worker.thread;
  const thread = new Worker(answersBy);
  thread.onmessage = (event) => {
    const {id, status, body, broken} = event.data;
    const done = worker.waiting.get(id);
    worker.waiting.delete(id);
    if (broken) { thread.terminate(); if (worker.thread === thread) worker.thread = null; }
    if (done) done({status, body});
  };
  thread.onerror = (event) => {
    event.preventDefault();
    thread.terminate();
    if (worker.thread === thread) worker.thread = null;
    for (const done of worker.waiting.values()) done({status: 500, body: JSON.stringify({error: `the page's WebAssembly module did not start: ${event.message || 'no reason given'}`})});
    worker.waiting.clear();
  };
  worker.thread = thread;
  return thread;
}

function askWorker(method, path, body) {
  return new Promise((resolve) => {
    const id = worker.next++;
    worker.waiting.set(id, resolve);
    workerThread().postMessage({id, method, path, body});
  });
}

async function api(path, body) {
  if (answersBy !== 'server') {
    const answer = await askWorker(body === undefined ? 'GET' : 'POST', path, body === undefined ? '' : JSON.stringify(body));
    const data = JSON.parse(answer.body);
    if (answer.status >= 400) throw new Error(data.error || `error ${answer.status}`);
    return data;
  }
  const response = await fetch(path, body === undefined ? {} : {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body),
  });
  let data;
  try { data = await response.json(); } catch { throw new Error(`${response.status} ${response.statusText}`); }
  if (!response.ok) throw new Error(data.error || response.statusText);
  return data;
}

function machineChoice() {
  const [machine, form] = $('machine').value.split('/');
  return {machine, listing: form === 'listing', source: machine === 'stack' && form === 'source'};
}

function escapeHtml(text) {
  return text.replace(/[&<>"]/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'}[c]));
}

const isTyping = (target) => target && (target.tagName === 'TEXTAREA' || target.tagName === 'SELECT' ||
  (target.tagName === 'INPUT' && target.type !== 'button'));

// ---- Editor -------------------------------------------------------------------------------

const source = $('source');

function indexLines() {
  const starts = [0];
  const text = source.value;
  let widest = 0;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) {
    widest = Math.max(widest, i - starts[starts.length - 1]);
    starts.push(i + 1);
  }
  state.lineStarts = starts;
  state.widest = Math.max(widest, text.length - starts[starts.length - 1]);
}

function offsetOf(line, column) {
  const start = state.lineStarts[Math.max(0, Math.min(line - 1, state.lineStarts.length - 1))];
  return Math.min(source.value.length, start + Math.max(0, column - 1));
}

function placeOf(offset) {
  const starts = state.lineStarts;
  let low = 0, high = starts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (starts[mid] <= offset) low = mid; else high = mid - 1;
  }
  return {line: low + 1, column: offset - starts[low] + 1};
}

// Length of the word that starts at an offset (at least one character, so that it shows).
function wordEnd(offset) {
  const match = source.value.slice(offset, offset + 64).match(/^[A-Za-z0-9_]+|^==|^\S/);
  return offset + (match ? match[0].length : 1);
}

function markAt(line, column, kind) {
  const from = offsetOf(line, column);
  return {from, to: wordEnd(from), kind};
}

// The marks of the editor, from every view that knows a place in the current text.
function collectMarks() {
  const marks = [];
  const c = currentCompilation();
  if (state.band !== null && c) {
    const [from, to] = bandRange(c, state.band);
    marks.push({from, to, kind: 'band'});
  } else if (!machineChoice().source && currentRun()) {
    const line = placeOf(source.selectionStart).line;
    const from = state.lineStarts[line - 1];
    const to = line < state.lineStarts.length ? state.lineStarts[line] - 1 : source.value.length;
    if (to > from) marks.push({from, to, kind: 'band'});
  }
  if (state.picked) marks.push({...state.picked, kind: 'picked'});
  if (c) {
    if (c.error && c.error.line) marks.push(markAt(c.error.line, c.error.column, 'error'));
    for (const w of c.warnings || []) marks.push(markAt(w.line, w.column, 'warning'));
  }
  const check = state.check && state.check.version === state.version ? state.check : null;
  if (check && check.error && check.error.line && !(c && c.error)) marks.push(markAt(check.error.line, check.error.column, 'error'));
  const run = currentRun();
  if (run) {
    const ending = state.position === run.steps.length && run.end.status === 'fault';
    const entry = entryAt(run, ending ? run.end.fault_at : currentCounter());
    if (entry && entry.line) marks.push(markAt(entry.line, entry.column, ending ? 'fault' : 'current'));
  }
  state.marks = marks;
}

// The lines the editor draws its marks and numbers for: those in sight and a margin, so that a
// long text costs no more per change than a short one. Null draws every line.
const EDITOR_MARGIN = 40;
function editorWindow() {
  const count = state.lineStarts.length;
  const lineHeight = parseFloat(getComputedStyle(source).lineHeight) || 20;
  if (state.printing) return {first: 0, last: count, count, lineHeight};
  const first = Math.max(0, Math.floor(source.scrollTop / lineHeight) - EDITOR_MARGIN);
  const last = Math.min(count, Math.ceil((source.scrollTop + (source.clientHeight || 600)) / lineHeight) + EDITOR_MARGIN);
  return {first, last, count, lineHeight};
}

function drawEditor() {
  collectMarks();
  const text = source.value;
  const w = editorWindow();
  const start = state.lineStarts[w.first];
  const end = w.last < w.count ? state.lineStarts[w.last] : text.length;
  const marks = state.marks.filter((m) => Math.max(m.to, m.from + 1) > start && m.from < end);
  // Cut the text where any mark starts or ends; each piece carries the marks over it.
  const cuts = new Set([start, end]);
  for (const m of marks) { cuts.add(Math.max(start, Math.min(m.from, end))); cuts.add(Math.max(start, Math.min(Math.max(m.to, m.from + 1), end))); }
  const points = [...cuts].sort((a, b) => a - b);
  let html = '';
  for (let i = 0; i + 1 < points.length; ++i) {
    const from = points[i], to = points[i + 1];
    const kinds = marks.filter((m) => m.from <= from && Math.max(m.to, m.from + 1) >= to).map((m) => m.kind);
    const piece = escapeHtml(text.slice(from, to));
    if (kinds.length === 0) { html += piece; continue; }
    const place = placeOf(from);
    html += `<mark class="${[...new Set(kinds)].join(' ')}" data-line="${place.line}" data-column="${place.column}" data-from="${from}">${piece}</mark>`;
  }
  // The lines above and below stand as padding; a line as wide as the widest keeps the
  // sideways scroll the textarea's.
  const overlay = $('overlay');
  overlay.style.paddingTop = `${8 + w.first * w.lineHeight}px`;
  overlay.style.paddingBottom = `${8 + Math.max(0, w.count - w.last - 1) * w.lineHeight}px`;
  setHtml(overlay, html + (w.last < w.count ? '' : '\n') + ' '.repeat(state.widest + 1));
  drawGutter(w);
  syncScroll();
}

function drawGutter(w = editorWindow()) {
  const bad = new Map();
  for (const m of state.marks) {
    const line = placeOf(m.from).line;
    if (line <= w.first || line > w.last) continue;
    if (m.kind === 'error' || m.kind === 'fault') bad.set(line, 'bad');
    else if (m.kind === 'warning' && !bad.has(line)) bad.set(line, 'warn');
    else if (m.kind === 'current' && !bad.has(line)) bad.set(line, 'now');
  }
  const here = placeOf(source.selectionStart).line;
  let html = '';
  for (let line = w.first + 1; line <= w.last; ++line) {
    const kinds = [bad.get(line) || (line === here ? 'here' : ''), state.breakpoints.has(line) ? 'break' : ''].filter(Boolean);
    html += `<span class="${kinds.join(' ')}" data-line="${line}">${line}</span>`;
  }
  const gutter = $('gutter');
  gutter.style.paddingTop = `${8 + w.first * w.lineHeight}px`;
  gutter.style.paddingBottom = `${8 + (w.count - w.last) * w.lineHeight}px`;
  setHtml(gutter, html + '<span> </span>');
}

let editorFrame = 0;
function editorScrolled() {
  syncScroll();
  if (editorFrame) return;
  editorFrame = requestAnimationFrame(() => { editorFrame = 0; drawEditor(); });
}

// The editor redraws on every change of the page; most change nothing it shows, and a long
// text costs more to parse and lay out again than to compare.
const drawn = new WeakMap();
function setHtml(node, html) {
  if (drawn.get(node) === html) return;
  drawn.set(node, html);
  node.innerHTML = html;
}

function syncScroll() {
  $('overlay').scrollTop = source.scrollTop;
  $('overlay').scrollLeft = source.scrollLeft;
  $('gutter').scrollTop = source.scrollTop;
}

// Scrolls the editor (and only it) so that a line shows.
function revealLine(line) {
  const lineHeight = parseFloat(getComputedStyle(source).lineHeight) || 20;
  const top = (line - 1) * lineHeight;
  if (top < source.scrollTop || top + lineHeight > source.scrollTop + source.clientHeight - 16) {
    source.scrollTop = Math.max(0, top - source.clientHeight / 3);
    syncScroll();
  }
}

function selectRange(from, to) {
  source.focus({preventScroll: true});
  source.setSelectionRange(from, to);
  state.picked = {from, to};
  revealLine(placeOf(from).line);
  cursorMoved(true);
}

function moveCaret(place) {
  if (!place || !place.line) return;
  const from = offsetOf(place.line, place.column);
  selectRange(from, wordEnd(from));
}

// ---- Diagnostics --------------------------------------------------------------------------

function showDiagnostics(list, okText) {
  const box = $('diagnostics');
  box.replaceChildren();
  if (list.length === 0) {
    if (okText) box.append(el('li', {class: 'ok'}, okText));
    return;
  }
  for (const d of list) {
    const where = d.line ? `${d.line}:${d.column}: ` : '';
    const item = el('li', {class: d.kind, title: d.line ? 'Show the place in the program' : ''},
      `${where}${d.kind === 'fault' ? 'runtime error' : d.kind}: ${d.message}`);
    if (d.line) item.addEventListener('click', () => moveCaret(d));
    for (const note of d.notes || []) {
      const n = el('span', {class: 'note', title: 'Show the place of the note'},
        `${note.line ? `${note.line}:${note.column}: ` : ''}note: ${note.message}`);
      n.addEventListener('click', (e) => { e.stopPropagation(); moveCaret(note); });
      item.append(n);
    }
    box.append(item);
  }
}

// Every diagnostic for the current text: the compiler's or the assembler's, and the fault of a
// run of this text.
function refreshDiagnostics() {
  const list = [];
  let checked = false;
  const c = currentCompilation();
  if (c) {
    checked = true;
    if (c.error) list.push({kind: 'error', ...c.error});
    for (const w of c.warnings) list.push({kind: 'warning', ...w});
  }
  const check = state.check && state.check.version === state.version ? state.check : null;
  if (check) {
    checked = true;
    // A run of a text that does not compile reports the compiler's error again: listed once.
    const same = (e) => e.message === check.error.message && e.line === check.error.line && e.column === check.error.column;
    if (check.error && !list.some(same)) list.push({kind: 'error', ...check.error});
  }
  const run = currentRun();
  if (run && run.end.status === 'fault') {
    const entry = entryAt(run, run.end.fault_at);
    list.push({kind: 'fault', message: faultText(run), line: entry && entry.line, column: entry && entry.column, notes: []});
  }
  if (!checked) { showDiagnostics([{kind: 'stale', message: 'checking…'}]); return; }
  showDiagnostics(list, 'no problems');
}

// ---- Compilation views --------------------------------------------------------------------

const currentCompilation = () => (state.compilation && state.compilation.version === state.version ? state.compilation : null);

// The code lists: one line per entry, numbered by the entry's own index (for the memory
// machine, the address of its operation). A list draws only the rows in sight (a program of
// thousands of lines would otherwise lay out tens of thousands of rows at every step), and
// keeps its marks (band, current, fault, break) as row numbers to draw them on those rows.
const OVERSCAN = 40;
class CodeList {
  constructor(id) {
    this.node = $(id);
    this.entries = [];
    this.marks = new Map();  // kind -> Set of rows
    this.onPick = () => {};
    this.drawn = null;       // [first, last) rows drawn
    this.frame = 0;
    this.active = -1;        // the row chosen from the keyboard
    this.node.tabIndex = 0;
    this.node.setAttribute('role', 'listbox');
    this.node.addEventListener('scroll', () => this.schedule());
    this.node.addEventListener('click', (e) => {
      const li = e.target.closest('li[data-row]');
      if (li) { const row = Number(li.dataset.row); this.onPick(this.entries[row], row); }
    });
    this.node.addEventListener('keydown', (e) => this.key(e));
    this.node.addEventListener('focus', () => { if (this.active < 0 && this.entries.length) this.choose(this.firstMarked() ?? 0); else explainRow(this, this.active); });
    this.node.addEventListener('blur', hideExplanation);
    this.node.addEventListener('mouseover', (e) => { const li = e.target.closest('li[data-row]'); if (li) explainRow(this, Number(li.dataset.row), li); });
    this.node.addEventListener('mouseleave', () => { if (document.activeElement !== this.node) hideExplanation(); });
  }
  rowHeight() {
    if (!this.height) this.height = parseFloat(getComputedStyle(this.node).lineHeight) || 18;
    return this.height;
  }
  set(entries, onPick) {
    this.entries = entries;
    this.onPick = onPick;
    this.marks.clear();
    this.active = -1;
    this.node.removeAttribute('aria-activedescendant');
    this.node.scrollTop = 0;
    this.height = 0;
    this.drawn = null;
    this.draw();
  }
  clear() { this.set([], () => {}); }
  // Replaces the rows of a mark; redraws only when they changed.
  mark(kind, rows) {
    const next = new Set(rows);
    const before = this.marks.get(kind);
    if (before && before.size === next.size && [...next].every((r) => before.has(r))) return;
    this.marks.set(kind, next);
    this.restyle();
  }
  firstOf(kind) {
    const rows = this.marks.get(kind);
    return rows && rows.size ? Math.min(...rows) : null;
  }
  firstMarked() { return this.firstOf('current') ?? this.firstOf('fault') ?? this.firstOf('band'); }
  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => { this.frame = 0; this.draw(); });
  }
  // Scrolls the list (never the page) so that a row shows.
  reveal(row) {
    if (row === null || row === undefined || row < 0) return;
    const h = this.rowHeight();
    const top = row * h, view = this.node.clientHeight;
    if (top < this.node.scrollTop || top + h > this.node.scrollTop + view) {
      this.node.scrollTop = Math.max(0, top - view / 3);
      this.draw();
    }
  }
  classesOf(row) {
    const entry = this.entries[row];
    const kinds = entry.op === 'jumptarget' || entry.header ? ['marker'] : [];
    for (const [kind, rows] of this.marks) if (rows.has(row)) kinds.push(kind);
    if (row === this.active) kinds.push('active');
    return kinds.join(' ');
  }
  draw() {
    const count = this.entries.length, h = this.rowHeight();
    const view = this.node.clientHeight || 400;
    const first = state.printing ? 0 : Math.max(0, Math.floor(this.node.scrollTop / h) - OVERSCAN);
    const last = state.printing ? count : Math.min(count, Math.ceil((this.node.scrollTop + view) / h) + OVERSCAN);
    if (this.drawn && this.drawn[0] === first && this.drawn[1] === last && this.drawn[2] === count) return;
    this.drawn = [first, last, count];
    let html = '';
    for (let row = first; row < last; ++row) {
      const entry = this.entries[row];
      const index = entry.index ?? row;
      html += `<li id="${this.node.id}-${row}" role="option" data-row="${row}" data-index="${index}" class="${this.classesOf(row)}">` +
        `<span class="n">${index}</span><span class="t">${escapeHtml(entry.text)}</span>` +
        `<span class="pos">${entry.line ? `${entry.line}:${entry.column}` : ''}</span></li>`;
    }
    // The rows not drawn stand as the heights of the list's ::before and ::after: as padding
    // they would keep the list from shrinking to its box, and it would spill over the view below.
    this.node.style.setProperty('--above', `${first * h}px`);
    this.node.style.setProperty('--below', `${(count - last) * h}px`);
    this.node.innerHTML = html;
  }
  restyle() {
    for (const li of this.node.children) {
      const classes = this.classesOf(Number(li.dataset.row));
      if (li.className !== classes) li.className = classes;
    }
  }
  item(row) { return this.node.querySelector(`li[data-row="${row}"]`); }
  choose(row) {
    if (!this.entries.length) return;
    this.active = Math.max(0, Math.min(row, this.entries.length - 1));
    this.reveal(this.active);
    this.restyle();
    this.node.setAttribute('aria-activedescendant', `${this.node.id}-${this.active}`);
    explainRow(this, this.active);
  }
  // Up and Down choose a row (and say what its instruction does), Enter picks it.
  key(e) {
    const moves = {ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10};
    if (e.key in moves) {
      e.preventDefault();
      e.stopPropagation();  // the stepper's own arrows are for stepping
      this.choose((this.active < 0 ? (this.firstMarked() ?? 0) : this.active) + moves[e.key]);
    } else if (e.key === 'Enter' && this.active >= 0) {
      e.preventDefault();
      this.onPick(this.entries[this.active], this.active);
    }
  }
}

// What an instruction does, from the machine's own instruction table (GET /api/instructions).
function explanationOf(machine, text) {
  const table = state.instructions && state.instructions[machine];
  if (!table) return '';
  const mnemonic = String(text).trim().split(/[\s,;]+/)[0];
  const row = table.find((r) => r.mnemonic === mnemonic);
  if (!row) return '';
  const effect = row.takes !== undefined ? ` (takes ${row.takes}, leaves ${row.leaves})` : '';
  return `${row.mnemonic}: ${row.does}${effect}`;
}

function explainRow(list, row, item) {
  const entry = list.entries[row];
  const box = $('explain');
  if (!entry) { hideExplanation(); return; }
  const machine = list.node.id === 'program' && state.run ? state.run.machine : 'stack';
  const words = entry.explain ?? explanationOf(machine, entry.text);
  if (!words) { hideExplanation(); return; }
  box.textContent = words;
  box.hidden = false;
  const li = item || list.item(row);
  const at = (li || list.node).getBoundingClientRect();
  const width = Math.min(360, window.innerWidth - 16);
  box.style.maxWidth = `${width}px`;
  box.style.left = `${Math.max(8, Math.min(at.left + 24, window.innerWidth - width - 8))}px`;
  const below = at.bottom + 6;
  box.style.top = `${below + 60 < window.innerHeight ? below : Math.max(8, at.top - 60)}px`;
}

function hideExplanation() { $('explain').hidden = true; }

const lists = {};
function codeList(id, entries, onPick) {
  lists[id].set(entries, onPick);
}

function drawTokens(tokens) {
  $('token-count').textContent = `(${tokens.length})`;
  lists.tokens.set(tokens.map((t) => ({text: `${t.kind} ${t.text}`, line: t.line, column: t.column})), (t) => moveCaret(t));
}

// Offsets of every node's span and the end of its subtree in the preorder list.
function indexTree(c) {
  const nodes = c.tree || [];
  for (const node of nodes) {
    node.from = offsetOf(node.span.line, node.span.column);
    node.to = offsetOf(node.span.end_line, node.span.end_column);
  }
  const end = new Array(nodes.length);
  for (let i = nodes.length - 1; i >= 0; --i) {
    const kids = nodes[i].children;
    end[i] = kids.length ? end[kids[kids.length - 1]] : i + 1;
  }
  nodes.forEach((node, i) => { node.end = end[i]; });
  c.nodes = nodes;
  // Labelled code is the bytecode with markers between: the i-th instruction that is not a
  // marker is bytecode instruction i.
  c.labelledOf = [];
  c.labelled.forEach((entry, i) => { if (entry.op !== 'jumptarget') c.labelledOf.push(i); });
}

// The innermost statement whose span holds an offset, by a walk down from the root.
function statementAt(c, offset) {
  const nodes = c.nodes;
  if (!nodes || nodes.length === 0) return null;
  let at = 0, found = null;
  for (;;) {
    const kids = nodes[at].children;
    let next = -1;
    for (const k of kids) {
      if (nodes[k].from <= offset && offset < Math.max(nodes[k].to, nodes[k].from + 1)) { next = k; break; }
      if (nodes[k].from > offset) break;
    }
    if (next < 0) return found;
    if (STATEMENTS.has(nodes[next].kind)) found = next;
    at = next;
  }
}

// The band of a statement: from its start to its body (if and while) or its end.
function bandRange(c, index) {
  const node = c.nodes[index];
  const conditional = node.kind === 'If' || node.kind === 'While';
  return [node.from, conditional ? c.nodes[node.children[0]].to : node.to];
}

// Whether code placed at `entry` belongs to the statement's own band (not to its body).
function inBand(c, index, entry) {
  if (!entry || !entry.line) return false;
  const offset = offsetOf(entry.line, entry.column);
  const node = c.nodes[index];
  if (offset < node.from || offset >= Math.max(node.to, node.from + 1)) return false;
  if (node.kind === 'If' || node.kind === 'While') {
    const body = c.nodes[node.children[1]];
    if (body.children.length && offset >= body.from && offset < body.to) return false;
  }
  return true;
}

let compileTimer = 0;

async function checkNow() {
  const version = state.version;
  const choice = machineChoice();
  const machineValue = $('machine').value;
  const text = source.value;
  try {
    if (choice.source) {
      // In columns, and the tokens only while their list is open: a large program's answer
      // is a fifth of its records.
      const views = ['tree', 'labelled', 'bytecode', 'variables'].concat($('tokens-box').open ? ['tokens'] : []);
      const c = expandColumns(await api('/api/compile', {source: text, views, encoding: 'columns'}));
      if (version !== state.version || machineValue !== $('machine').value) return;
      c.version = version;
      showCompilation(c);
    } else {
      // The assembly formats are checked by assembling: a run of no step at all.
      const answer = await api('/api/run', {...runBody(choice, text), max_steps: 1, max_trace: 1});
      if (version !== state.version || machineValue !== $('machine').value) return;
      state.check = {version, error: answer.ok ? null : answer.error, lines: answer.ok ? new Set(answer.program.map((e) => e.line).filter(Boolean)) : null};
      document.body.dataset.compiled = version;
      refreshDiagnostics();
      drawEditor();
    }
  } catch (error) {
    if (version === state.version) showDiagnostics([{kind: 'error', message: error.message}]);
  }
}

// The columns of a compile answer (docs/json.md) as the records the views are drawn from.
function expandColumns(c) {
  if (c.encoding !== 'columns') return c;
  const code = (v) => (v ? v.op.map((op, i) => {
    const name = v.ops[op], operand = v.operand[i];
    return {index: i, op: name, operand, text: operand === null ? name : `${name} ${operand}`, line: v.line[i], column: v.column[i]};
  }) : []);
  const tree = c.tree ? c.tree.kind.map((kind, i) => ({kind: c.tree.kinds[kind], label: c.tree.label[i], parent: c.tree.parent[i], children: [],
    span: {line: c.tree.span[4 * i], column: c.tree.span[4 * i + 1], end_line: c.tree.span[4 * i + 2], end_column: c.tree.span[4 * i + 3]}})) : null;
  if (tree) for (let i = 0; i < tree.length; ++i) if (tree[i].parent !== null) tree[tree[i].parent].children.push(i);
  const tokens = c.tokens ? c.tokens.kind.map((kind, i) => ({kind: c.tokens.kinds[kind], text: c.tokens.text[i], line: c.tokens.line[i], column: c.tokens.column[i]})) : null;
  return {...c, tree, tokens, labelled: code(c.labelled), bytecode: code(c.bytecode), variables: c.variables || []};
}

function showCompilation(c) {
  indexTree(c);
  state.compilation = c;
  document.body.dataset.compiled = c.version;
  $('views').classList.remove('stale-view');
  if (c.tokens) drawTokens(c.tokens); else { lists.tokens.clear(); $('token-count').textContent = ''; }
  drawTree(c);
  codeList('labelled', c.labelled, (entry) => moveCaret(entry));
  codeList('bytecode', c.bytecode, (entry) => moveCaret(entry));
  askNative();
  refreshDiagnostics();
  cursorMoved(false);
  if (currentRun()) show(state.position);
}

// ---- The native tier: its IR and machine code, asked for while its view is open ------------

const currentNative = () => (state.native && state.native.version === state.version ? state.native : null);
const nativeOpen = () => $('native-toggle').getAttribute('aria-expanded') === 'true';

// The rows of the two lists: each IR block a heading row, then its values and its end; each
// machine instruction numbered by its offset. What a row stands for is said on hover and focus.
function nativeRows(answer) {
  const at = (p) => (p ? {line: p.line, column: p.column} : {});
  const from = (index) => (index >= 0 ? `bytecode @${index}` : 'no bytecode instruction');
  const ir = [], code = [];
  for (const b of (answer.ir && answer.ir.blocks) || []) {
    const preds = b.predecessors.length ? ` (from ${b.predecessors.join(', ')})` : '';
    ir.push({index: '', text: `${b.block}:${preds}`, header: true,
      explain: `block ${b.block}${b.start >= 0 ? `: bytecode from @${b.start}, ${b.steps} steps` : ': the entry'}`});
    for (const v of b.values) {
      const text = `${v.value ? `${v.value} = ` : ''}${v.operation}`;
      ir.push({index: v.index >= 0 ? v.index : '', text: `  ${text}`, ...at(v.position), explain: `${text}: from ${from(v.index)}`});
    }
    ir.push({index: b.index >= 0 ? b.index : '', text: `  ${b.terminator}`, ...at(b.position),
      explain: `${b.terminator}: the end of ${b.block}, from ${from(b.index)}`});
  }
  for (const i of answer.code || []) {
    code.push({index: i.offset.toString(16).padStart(4, '0'), text: i.instruction, ...at(i.position),
      explain: `${i.instruction}: bytes ${i.bytes}; ${i.index >= 0 ? `from bytecode @${i.index}` : 'the prologue'}`});
  }
  return {ir, code, blocks: answer.ir ? answer.ir.blocks.length : 0};
}

function showNative(native) {
  state.native = native;
  const body = native.ir.length > 0;
  $('native-message').textContent = native.message;
  $('native-message').hidden = !native.message;
  $('native-body').hidden = !body;
  // Only lists take room: the words alone keep the view to its lines, the columns as they were.
  $('native-view').classList.toggle('open', body);
  $('main').classList.toggle('native-open', body);
  lists['native-ir'].set(native.ir, (entry) => moveCaret(entry));
  lists['native-code'].set(native.code, (entry) => moveCaret(entry));
  $('native-said').textContent = body ? `${native.blocks} blocks, ${native.code.length} instructions` : '';
  document.body.dataset.native = native.version;
  drawBands();
}

async function askNative() {
  if (!nativeOpen() || !machineChoice().source || currentNative()) return;
  const version = state.version;
  let answer;
  try {
    answer = await api('/api/native', {source: source.value});
  } catch (error) {
    answer = {message: error.message};
  }
  if (version !== state.version) return;
  const words = answer.message || '';
  let message = words ? `${words[0].toUpperCase()}${words.slice(1)}.` : '';
  if (answer.ok === false) message = 'The program does not compile: its problems are listed under it.';
  else if (answer.native === false && answersBy !== 'server') message += ' This page runs in WebAssembly; vmlab serve shows the native tier.';
  showNative({version, message, ...nativeRows(answer)});
}

function toggleNative(open) {
  $('native-toggle').setAttribute('aria-expanded', String(open));
  $('native-toggle').textContent = open ? 'Hide' : 'Show';
  if (!open) { $('native-view').classList.remove('open'); $('main').classList.remove('native-open'); $('native-body').hidden = true; $('native-message').hidden = true; $('native-said').textContent = ''; state.native = null; }
  try { localStorage.setItem('vmlab.native', open ? '1' : ''); } catch { /* storage off */ }
  if (open && currentCompilation()) askNative();
}

// ---- The tree ---------------------------------------------------------------------------

const SVG = 'http://www.w3.org/2000/svg';

const shownLabel = (node) => (node.kind === 'StatementList' ? '{ }' : node.label || node.kind);

// A tidy layout: each subtree is laid out on its own, then its siblings are pushed right until
// their outlines (the leftmost and rightmost box at each depth) clear each other by a gap, and
// a parent sits over the middle of its children. So no two boxes overlap, whatever their labels'
// widths. No recursion, so any depth lays out. `visible` lists the nodes drawn, in preorder.
const TREE_GAP = 12, TREE_CHAR = 7.4, TREE_ROW = 54;
const treeWidth = (node) => Math.max(28, shownLabel(node).length * TREE_CHAR + 14) + (node.folded ? 3 * TREE_CHAR : 0);

function layOutTree(nodes, visible, shownKids) {
  const n = nodes.length;
  const offset = new Float64Array(n), x = new Float64Array(n), depth = new Int32Array(n);
  const outline = new Array(n);  // [lefts, rights] by depth below the node, relative to it
  const drawn = new Uint8Array(n);
  for (const i of visible) drawn[i] = 1;
  for (let v = visible.length - 1; v >= 0; --v) {
    const i = visible[v];
    const half = treeWidth(nodes[i]) / 2;
    const kids = shownKids(i).filter((k) => drawn[k]);
    if (kids.length === 0) { outline[i] = [[-half], [half]]; continue; }
    const place = [0];
    const [lefts, rights] = outline[kids[0]];
    outline[kids[0]] = null;
    for (let k = 1; k < kids.length; ++k) {
      const [kl, kr] = outline[kids[k]];
      outline[kids[k]] = null;
      let shift = -Infinity;
      for (let d = 0; d < Math.min(kl.length, rights.length); ++d) shift = Math.max(shift, rights[d] - kl[d] + TREE_GAP);
      place.push(shift);
      for (let d = 0; d < kl.length; ++d) {
        if (d < rights.length) rights[d] = Math.max(rights[d], shift + kr[d]);
        else { lefts.push(shift + kl[d]); rights.push(shift + kr[d]); }
      }
    }
    const middle = (place[0] + place[place.length - 1]) / 2;
    kids.forEach((k, j) => { offset[k] = place[j] - middle; });
    for (let d = 0; d < lefts.length; ++d) { lefts[d] -= middle; rights[d] -= middle; }
    lefts.unshift(-half);
    rights.unshift(half);
    outline[i] = [lefts, rights];
  }
  const [lefts, rights] = outline[visible[0]];
  for (const i of visible) {
    const p = nodes[i].parent;
    if (p === null || i === visible[0]) { x[i] = -Math.min(...lefts); depth[i] = 0; } else { x[i] = x[p] + offset[i]; depth[i] = depth[p] + 1; }
  }
  return {x, depth, width: Math.max(...rights) - Math.min(...lefts), height: lefts.length};
}

// The nodes drawn: preorder, none inside a folded node, at most TREE_NODES_DRAWN.
function visibleNodes(nodes) {
  const visible = [];
  for (let i = 0; i < nodes.length && visible.length < TREE_NODES_DRAWN; i = nodes[i].folded ? nodes[i].end : i + 1) visible.push(i);
  return visible;
}

// A tree too wide to read in its panel is folded: the bodies of the deepest conditionals and
// loops first, then shallower ones, until it reads at Fit or nothing is left to fold. A click
// on a folded node opens it.
function foldToFit(c, boxWidth) {
  const nodes = c.nodes;
  if (!boxWidth) return;
  const bodies = [];
  const nesting = new Int32Array(nodes.length);  // statement lists around a node
  for (let i = 0; i < nodes.length; ++i) {
    const node = nodes[i];
    const p = node.parent;
    if (p !== null) nesting[i] = nesting[p] + (nodes[p].kind === 'StatementList' ? 1 : 0);
    if ((node.kind === 'If' || node.kind === 'While') && node.children.length > 1 && nodes[node.children[1]].children.length) bodies.push(node.children[1]);
  }
  // A large tree folds every body at once: trying fold after fold would lay it out each time.
  if (nodes.length > 400) {
    for (const b of bodies) nodes[b].folded = true;
    return;
  }
  const wide = () => {
    const visible = visibleNodes(nodes);
    const t = layOutTree(nodes, visible, (i) => (nodes[i].folded ? [] : nodes[i].children));
    return t.width * READABLE_SCALE > boxWidth;
  };
  // One body at a time, the deepest (then the largest) first.
  bodies.sort((a, b) => nesting[b] - nesting[a] || (nodes[b].end - b) - (nodes[a].end - a));
  for (const body of bodies) {
    if (!wide()) return;
    nodes[body].folded = true;
  }
}

function drawTree(c) {
  const box = $('tree');
  box.replaceChildren();
  const nodes = c.nodes;
  state.tree = null;
  if (!nodes || nodes.length === 0) { $('tree-said').textContent = c.error ? 'no tree: the program does not parse' : ''; return; }
  if (!c.folding) { c.folding = true; c.foldWidth = box.clientWidth; foldToFit(c, box.clientWidth); }
  const visible = visibleNodes(nodes);
  const shown = (i) => (nodes[i].folded ? [] : nodes[i].children);
  const {x, depth, width: treeW, height} = layOutTree(nodes, visible, shown);
  const folded = visible.filter((i) => nodes[i].folded).length;
  const cut = visible.length >= TREE_NODES_DRAWN && visible[visible.length - 1] + 1 < nodes.length;
  $('tree-said').textContent = `${nodes.length} nodes` + (folded ? ` · ${folded} folded (▸, click to open)` : '') +
    (cut ? ` · the first ${visible.length} drawn` : '');
  const rowHeight = TREE_ROW;
  const full = {x: -10, y: -10, w: Math.max(treeW, 100) + 20, h: height * rowHeight + 20};
  const slot = new Int32Array(nodes.length).fill(-1);
  // One string of markup: far quicker than a node at a time for a large tree.
  const edges = [], boxes = [];
  visible.forEach((i, g) => {
    slot[i] = g;
    const node = nodes[i];
    const y = depth[i] * rowHeight;
    if (node.parent !== null && slot[node.parent] >= 0) edges.push(`<line x1="${x[node.parent]}" y1="${y - rowHeight + 24}" x2="${x[i]}" y2="${y}"/>`);
    const kind = STATEMENTS.has(node.kind) ? 'stmt' : CONDITIONS.has(node.kind) ? 'cond' : '';
    const s = node.span;
    const w = treeWidth(node);
    const label = escapeHtml(shownLabel(node)) + (node.folded ? ' ▸' : '');
    boxes.push(`<g class="node ${kind}${node.folded ? ' folded' : ''}" data-index="${i}" data-span="${s.line}:${s.column}-${s.end_line}:${s.end_column}" transform="translate(${x[i] - w / 2},${y})">` +
      `<title>${node.kind} ${s.line}:${s.column}–${s.end_line}:${s.end_column}${node.folded ? ` (folded: ${node.end - i - 1} nodes inside; click to open)` : ''}</title><rect width="${w}" height="24" rx="5"/>` +
      `<text x="${w / 2}" y="16" text-anchor="middle">${label}</text></g>`);
  });
  box.innerHTML = `<svg xmlns="${SVG}" viewBox="${full.x} ${full.y} ${full.w} ${full.h}" preserveAspectRatio="xMidYMin meet" role="img" aria-label="syntax tree">` +
    `<g>${edges.join('')}</g><g class="boxes">${boxes.join('')}</g></svg>`;
  const root = box.firstChild;
  state.tree = {svg: root, full, view: {...full}, x, depth, rowHeight, count: nodes.length, slot, banded: [], currentGroup: null,
    groups: root.querySelector('.boxes').children};
  fitTree();
}

// Fit: the whole tree when its text still reads so; else as much as reads, from the root down
// (drag to move, the wheel zooms).
function fitTree() {
  const t = state.tree;
  const box = $('tree');
  if (!t) return;
  const full = t.full;
  const scale = Math.min(box.clientWidth / full.w, box.clientHeight / full.h);
  if (scale >= READABLE_SCALE || box.clientWidth === 0) { setTreeView({...full}); return; }
  const w = box.clientWidth / READABLE_SCALE, h = box.clientHeight / READABLE_SCALE;
  const rootX = t.x[0];
  setTreeView({x: Math.max(full.x, Math.min(rootX - w / 2, full.x + full.w - w)), y: full.y, w, h});
  if (!/drag to move/.test($('tree-said').textContent)) $('tree-said').textContent += ' · drag to move, wheel to zoom';
}

function setTreeView(view) {
  const t = state.tree;
  if (!t) return;
  t.view = view;
  t.svg.setAttribute('viewBox', `${view.x} ${view.y} ${view.w} ${view.h}`);
}

function zoomTree(factor, cx, cy) {
  const t = state.tree;
  if (!t) return;
  const v = t.view;
  const w = Math.min(t.full.w * 4, Math.max(60, v.w / factor));
  const h = v.h * (w / v.w);
  const px = cx ?? v.x + v.w / 2, py = cy ?? v.y + v.h / 2;
  setTreeView({x: px - (px - v.x) * (w / v.w), y: py - (py - v.y) * (h / v.h), w, h});
}

// User units per screen pixel of the drawn tree.
function treeScale() {
  const t = state.tree;
  const r = t.svg.getBoundingClientRect();
  return Math.max(t.view.w / Math.max(r.width, 1), t.view.h / Math.max(r.height, 1));
}

function centreTreeOn(index) {
  const t = state.tree;
  if (!t || index >= t.count || t.slot[index] < 0) return;
  const v = t.view;
  const cx = t.x[index], cy = t.depth[index] * t.rowHeight + 12;
  if (cx < v.x || cx > v.x + v.w || cy < v.y || cy > v.y + v.h) setTreeView({...v, x: cx - v.w / 2, y: cy - v.h / 3});
}

function wireTree() {
  const box = $('tree');
  let drag = null;
  box.addEventListener('pointerdown', (e) => {
    if (!state.tree) return;
    drag = {x: e.clientX, y: e.clientY, view: {...state.tree.view}, moved: false, scale: treeScale()};
    box.setPointerCapture(e.pointerId);
  });
  box.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
    if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
    if (drag.moved) setTreeView({...drag.view, x: drag.view.x - dx * drag.scale, y: drag.view.y - dy * drag.scale});
  });
  box.addEventListener('pointerup', (e) => {
    const was = drag;
    drag = null;
    if (!was || was.moved) return;
    box.releasePointerCapture(e.pointerId);
    const hit = document.elementsFromPoint(e.clientX, e.clientY).find((n) => n.closest && n.closest('.node'));
    const g = hit && hit.closest('.node');
    if (g) pickNode(Number(g.dataset.index));
  });
  box.addEventListener('wheel', (e) => {
    if (!state.tree) return;
    e.preventDefault();
    const r = state.tree.svg.getBoundingClientRect();
    const scale = treeScale();
    const v = state.tree.view;
    const cx = v.x + (e.clientX - r.left) * scale, cy = v.y + (e.clientY - r.top) * scale;
    zoomTree(e.deltaY < 0 ? 1.25 : 0.8, cx, cy);
  }, {passive: false});
  $('tree-in').addEventListener('click', () => zoomTree(1.5));
  $('tree-out').addEventListener('click', () => zoomTree(1 / 1.5));
  $('tree-fit').addEventListener('click', fitTree);
}

// A click on a node selects its source.
function pickNode(index) {
  const c = currentCompilation();
  if (!c) return;
  const node = c.nodes[index];
  const opened = node.folded;
  const view = state.tree && {...state.tree.view};
  if (opened) {
    node.folded = false;
    drawTree(c);
  }
  selectRange(node.from, Math.max(node.to, node.from + 1));
  // A fold opens at the zoom it was opened at, over the node opened.
  if (opened && view && state.tree) {
    const t = state.tree;
    setTreeView({...view, x: t.x[index] - view.w / 2, y: Math.max(t.full.y, t.depth[index] * t.rowHeight - view.h / 4)});
  }
}

// ---- The statement under the caret, drawn as a band in every view -------------------------

function cursorMoved(keepPick) {
  if (keepPick !== true) state.picked = null;
  const place = placeOf(source.selectionStart);
  $('cursor-place').textContent = `${place.line}:${place.column}`;
  const c = currentCompilation();
  state.band = c ? statementAt(c, source.selectionStart) : null;
  drawBands();
  drawEditor();
}

function drawBands() {
  const c = currentCompilation();
  const band = state.band;
  const run = currentRun();
  const rowsWhere = (entries, keep) => { const rows = []; entries.forEach((e, i) => { if (keep(e)) rows.push(i); }); return rows; };
  if (run && !run.source) {
    // An assembly text has no tree: its statement is the line under the caret.
    const line = placeOf(source.selectionStart).line;
    lists.program.mark('band', rowsWhere(run.program, (e) => e.line === line));
    lists.program.reveal(lists.program.firstOf('band'));
    return;
  }
  if (state.tree) {
    for (const i of state.tree.banded || []) state.tree.groups[i].classList.remove('band');
    state.tree.banded = [];
  }
  if (!c || band === null) {
    for (const id of ['labelled', 'bytecode', 'program', 'native-ir', 'native-code']) lists[id].mark('band', []);
    return;
  }
  const node = c.nodes[band];
  if (state.tree) {
    const body = (node.kind === 'If' || node.kind === 'While') ? node.children[1] : -1;
    const bodyEnd = body >= 0 ? c.nodes[body].end : -1;
    for (let i = band; i < node.end && i < state.tree.count; ++i) {
      if (body >= 0 && i >= body && i < bodyEnd) continue;
      const g = state.tree.groups[state.tree.slot[i]];
      if (g) { g.classList.add('band'); state.tree.banded.push(state.tree.slot[i]); }
    }
    centreTreeOn(band);
  }
  for (const [id, entries] of [['labelled', c.labelled], ['bytecode', c.bytecode]]) {
    lists[id].mark('band', rowsWhere(entries, (e) => e.op !== 'jumptarget' && inBand(c, band, e)));
    lists[id].reveal(lists[id].firstOf('band'));
  }
  const native = currentNative();
  for (const [id, entries] of [['native-ir', native ? native.ir : []], ['native-code', native ? native.code : []]]) {
    lists[id].mark('band', rowsWhere(entries, (e) => inBand(c, band, e)));
    lists[id].reveal(lists[id].firstOf('band'));
  }
  if (run && run.source) {
    lists.program.mark('band', rowsWhere(run.program, (e) => inBand(c, band, e)));
    lists.program.reveal(lists.program.firstOf('band'));
  }
}

// ---- Stepper ------------------------------------------------------------------------------

const currentRun = () => (state.run && state.run.version === state.version ? state.run : null);

function copyState(s) {
  return {stack: s.stack ? s.stack.slice() : null, registers: s.registers ? s.registers.slice() : null,
    test_result: s.test_result, memory: new Map(s.memory), output: s.output, changed: new Set()};
}

function initialState(run) {
  const memory = new Map(run.initial.memory.map((v, i) => [i, v]));
  return {stack: run.initial.stack ? run.initial.stack.slice() : null, registers: run.initial.registers ? run.initial.registers.slice() : null,
    test_result: run.initial.test_result, memory, output: state.priorOutput, changed: new Set()};
}

function apply(s, step) {
  s.changed = new Set();
  if (s.stack) {
    if (step.pop) s.stack.length = Math.max(0, s.stack.length - step.pop);
    if (step.push) s.stack.push(...step.push);
  }
  if (step.registers) {
    step.registers.forEach((v, i) => { if (s.registers && s.registers[i] !== v) s.changed.add(`r${i}`); });
    s.registers = step.registers.slice();
  }
  if (step.test_result !== undefined) { s.test_result = step.test_result; s.changed.add('test'); }
  if (step.memory) { s.memory.set(step.memory[0], step.memory[1]); s.changed.add(`m${step.memory[0]}`); }
  if (step.output) s.output += step.output;
}

function stateAt(position) {
  const run = state.run;
  const base = Math.floor(position / CHECKPOINT);
  while (state.states.length <= base) {
    const i = state.states.length;
    const s = copyState(state.states[i - 1]);
    for (let k = (i - 1) * CHECKPOINT; k < i * CHECKPOINT; ++k) apply(s, run.steps[k]);
    state.states.push(s);
  }
  const s = copyState(state.states[base]);
  for (let k = base * CHECKPOINT; k < position; ++k) apply(s, run.steps[k]);
  return s;
}

function counterAt(position) {
  const run = state.run;
  return position < run.steps.length ? run.steps[position].counter : run.end.counter;
}
const currentCounter = () => counterAt(state.position);
const entryAt = (run, counter) => (counter === null || counter === undefined ? null : run.byCounter.get(counter) || null);

// What a step did, in words: "add: popped 3 and 4, pushed 7"; "store: M[2] := 10".
function describe(step, before) {
  const parts = [];
  const values = (list) => list.length <= 1 ? String(list[0]) : `${list.slice(0, -1).join(', ')} and ${list[list.length - 1]}`;
  if (step.memory) {
    parts.push(`M[${step.memory[0]}] := ${step.memory[1]}`);
  } else if (step.pop && before.stack) {
    parts.push(`popped ${values(before.stack.slice(-step.pop))}`);
  }
  if (step.push && step.push.length) parts.push(`pushed ${values(step.push)}`);
  if (step.registers && before.registers) {
    const names = registerNames(state.run);
    step.registers.forEach((v, i) => { if (before.registers[i] !== v) parts.push(`${names[i]} := ${v}`); });
  }
  if (step.test_result !== undefined && step.test_result !== before.test_result) parts.push(`test := ${step.test_result}`);
  if (step.output) parts.push(`printed ${JSON.stringify(step.output)}`);
  return `${step.instruction}: ${parts.length ? parts.join(', ') : 'no change'}`;
}

const registerNames = (run) => run.register_names && run.register_names.length ? run.register_names
  : (run.machine === 'bytesized' ? ['r1', 'r2', 'r3', 'r4'] : ['reg_a', 'reg_b', 'reg_c', 'reg_d', 'reg_e']);

// The fault in the command line's words where the answer has them ("'load' at instruction 1
// reads address -1, outside the memory's 0 to 1048575").
function faultText(run) {
  const end = run.end;
  if (end.fault_message) return `${end.fault}: ${end.fault_message}`;
  const entry = entryAt(run, end.fault_at);
  const what = entry ? `'${entry.text}'` : 'the instruction';
  const why = end.fault === 'STACK_POP_FROM_EMPTY'
    ? `${what} needs more values than the operand stack holds`
    : end.fault === 'MEMORY_OUT_OF_BOUNDS'
      ? `${what} reached a memory cell outside the machine's memory`
      : `${what} stopped the machine`;
  return `${end.fault} at instruction ${end.fault_at}: ${why}`;
}

function runBody(choice, text) {
  const constants = Array(10).fill(0);
  for (const pair of $('constants').value.split(/[\s,]+/)) {
    const m = pair.match(/^(\d)=(-?\d+)$/);
    if (m) constants[Number(m[1])] = Number(m[2]);
  }
  const body = {machine: choice.machine, text, listing: choice.listing,
    memory_cells: Number($('cells').value) || 16, memory_size: Number($('memory-size').value) || 1048576, constants};
  const limit = Number($('limit').value);
  if (limit > 0) body.max_steps = limit;
  return body;
}

function resetStepper(message, isError = false) {
  state.run = null;
  state.stepperError = isError;
  $('machine-state').classList.remove('stale-view');
  state.states = [];
  state.position = 0;
  lists.program.clear();
  for (const id of ['stack', 'registers', 'variables', 'memory']) setHtml($(id), '');
  $('output').textContent = '';
  $('run-status').textContent = '';
  $('scrub').max = 0;
  $('scrub').value = 0;
  $('continue').hidden = true;
  const info = $('step-info');
  info.className = 'step-info';
  info.textContent = message || 'Press Run to record the program\'s steps.';
  $('step-words').textContent = '';
  for (const id of ['back', 'step', 'step-statement', 'to-break', 'to-end', 'to-start', 'run-to', 'scrub']) $(id).disabled = true;
}

async function record(fromStep = 0) {
  const version = state.version;
  const choice = machineChoice();
  const machineValue = $('machine').value;
  // A continued run has its program already: the answer brings only the steps.
  const continued = fromStep > 0 && state.run && state.run.version === version ? state.run : null;
  const body = {...runBody(choice, source.value), from_step: fromStep, program: !continued};
  $('step-info').textContent = 'running…';
  let run;
  try {
    run = await api('/api/run', body);
  } catch (error) {
    if (version === state.version) resetStepper(error.message, true);
    return;
  }
  // An answer for older text or another machine belongs to nothing on the page.
  if (version !== state.version || machineValue !== $('machine').value) return;
  document.body.dataset.ran = version;
  if (!run.ok) {
    resetStepper(`${run.error.line ? `${run.error.line}:${run.error.column}: ` : ''}error: ${run.error.message}`, true);
    $('step-info').className = 'step-info status-fault';
    state.check = {version, error: run.error};
    refreshDiagnostics();
    drawEditor();
    return;
  }
  // The answer's output runs from the start; what the recorded steps wrote is its tail.
  if (continued) { run.program = continued.program; run.variables = continued.variables; }
  const recorded = run.steps.map((step) => step.output || '').join('');
  state.priorOutput = run.output.slice(0, run.output.length - recorded.length);
  run.version = version;
  run.source = choice.source;
  run.byCounter = new Map(run.program.map((entry) => [entry.index, entry]));
  run.rowOf = new Map(run.program.map((entry, row) => [entry.index, row]));
  state.run = run;
  $('machine-state').classList.remove('stale-view');
  state.firstStep = fromStep;
  state.states = [initialState(run)];
  $('scrub').max = run.steps.length;
  codeList('program', run.program, (entry) => { $('target').value = entry.index; if (entry.line) moveCaret(entry); });
  markBreakpoints();
  drawBands();
  $('stack-box').hidden = !('stack' in run.initial);
  $('registers-box').hidden = false;
  $('variables-box').hidden = !(run.variables && run.variables.length);
  $('continue').hidden = run.end.status !== 'trace-limit';
  for (const id of ['to-start', 'run-to', 'scrub']) $(id).disabled = false;
  const pending = state.pendingStep || 0;
  state.pendingStep = 0;
  show(fromStep === 0 ? Math.min(pending, run.steps.length) : 0);
  refreshDiagnostics();
}

function statusText(run) {
  const end = run.end;
  switch (end.status) {
    case 'ran-to-end': return 'ran to its end';
    case 'halted': return 'halted';
    case 'fault': return `fault ${end.fault} at instruction ${end.fault_at}`;
    case 'trace-limit': return `stopped after ${end.steps} steps: the recorded trace is full — Continue to see more`;
    case 'step-limit': return `stopped at the step limit after ${end.steps} steps`;
    case 'time-limit': return 'stopped at the time limit';
    case 'stack-limit': return 'stopped: the stack grew past its limit';
    case 'output-limit': return 'stopped: too much output';
    default: return end.status;
  }
}

function show(position) {
  const run = currentRun();
  if (!run) return;
  position = Math.max(0, Math.min(position, run.steps.length));
  state.position = position;
  $('scrub').value = position;
  const s = stateAt(position);
  const atEnd = position === run.steps.length;
  const counter = counterAt(position);
  const last = position > 0 ? run.steps[position - 1] : null;
  const faulted = atEnd && run.end.status === 'fault';
  const info = $('step-info');
  info.className = 'step-info' + (faulted ? ' status-fault' : atEnd && run.end.status.endsWith('limit') ? ' status-limit' : '');
  info.textContent = `step ${state.firstStep + position} of ${state.firstStep + run.steps.length}` +
    (atEnd ? ` · ${faulted ? faultText(run) : statusText(run)}` : ` · next: ${counter}: ${run.steps[position].instruction}`);
  $('step-words').textContent = !last ? 'the machine before its first step'
    : faulted && position === run.steps.length ? `last step — ${last.instruction}: faulted, ${faultText(run).replace(/^[A-Z_]+( at instruction \d+)?: /, '')}`
      : `last step — ${describe(last, stateAt(position - 1))}`;
  const ends = {'ran-to-end': 'ran to its end', halted: 'halted', fault: 'faulted', 'trace-limit': 'trace full',
    'step-limit': 'step limit', 'time-limit': 'time limit', 'stack-limit': 'stack limit', 'output-limit': 'output limit'};
  $('run-status').textContent = `${run.machine} machine · run of ${run.end.steps} steps: ${ends[run.end.status] || run.end.status}`;
  $('back').disabled = $('to-start').disabled = position === 0;
  $('step').disabled = $('to-end').disabled = $('step-statement').disabled = atEnd;
  $('to-break').disabled = atEnd || state.breakpoints.size === 0;

  // Program, with the instruction about to run (or the one that faulted).
  const at = faulted ? run.end.fault_at : counter;
  const row = counter === null ? undefined : run.rowOf.get(at);
  lists.program.mark('current', row !== undefined && !faulted ? [row] : []);
  lists.program.mark('fault', row !== undefined && faulted ? [row] : []);
  lists.program.reveal(row);
  const entry = entryAt(run, at);
  if (entry && entry.line) revealLine(entry.line);
  scheduleSave();

  // The compiled views follow the step too, when they show the text that ran.
  const c = currentCompilation();
  if (c && run.source) {
    lists.bytecode.mark('current', at === null || at === undefined ? [] : [at]);
    lists.bytecode.reveal(at);
    const labelledRow = c.labelledOf[at];
    lists.labelled.mark('current', labelledRow === undefined ? [] : [labelledRow]);
    lists.labelled.reveal(labelledRow);
    if (state.tree) {
      const stmt = entry && entry.line ? statementAt(c, offsetOf(entry.line, entry.column)) : null;
      const g = stmt !== null && stmt < state.tree.count ? state.tree.groups[state.tree.slot[stmt]] : null;
      if (state.tree.currentGroup !== g) {
        if (state.tree.currentGroup) state.tree.currentGroup.classList.remove('current');
        if (g) g.classList.add('current');
        state.tree.currentGroup = g;
      }
      if (g) centreTreeOn(stmt);
    }
  }

  // The machine's boxes, each as markup set only when it differs from what is drawn (a step
  // changes one or two of them).
  let stackHtml = '';
  if (s.stack) {
    if (s.stack.length === 0) stackHtml = '<div class="empty">empty</div>';
    const fresh = last && last.push ? last.push.length : 0;
    for (let i = s.stack.length - 1; i >= 0 && s.stack.length - i <= 200; --i) {
      stackHtml += `<div class="v${i >= s.stack.length - fresh ? ' new' : ''}" title="depth ${s.stack.length - 1 - i}">${s.stack[i]}</div>`;
    }
  }
  setHtml($('stack'), stackHtml);

  // Registers and flags.
  const names = registerNames(run);
  let regs = '';
  (s.registers || []).forEach((v, i) => { regs += cellHtml(names[i], v, s.changed.has(`r${i}`)); });
  if (s.test_result !== undefined && s.test_result !== null) regs += cellHtml('test', s.test_result, s.changed.has('test'));
  regs += cellHtml('counter', counter === null ? '—' : counter, false);
  const halted = atEnd && run.end.halted;
  regs += cellHtml('halted', halted ? 'yes' : 'no', false, '', halted ? 'flag-on' : '');
  if (faulted) regs += cellHtml('fault', run.end.fault, false, '', 'fault-on');
  setHtml($('registers'), regs);

  let vars = '';
  for (const v of run.variables || []) vars += cellHtml(v.name, s.memory.get(v.cell) ?? 0, s.changed.has(`m${v.cell}`), `cell ${v.cell}`);
  setHtml($('variables'), vars);

  let memory = '';
  const addresses = [...s.memory.keys()].sort((x, y) => x - y);
  for (const address of addresses) memory += cellHtml(`[${address}]`, s.memory.get(address), s.changed.has(`m${address}`));
  setHtml($('memory'), memory);

  if ($('output').textContent !== (s.output || '')) $('output').textContent = s.output || '';
  drawEditor();
}

function cellHtml(name, value, changed, title = '', extra = '') {
  const classes = ['cell', changed ? 'changed' : '', extra].filter(Boolean).join(' ');
  return `<div class="${classes}"${title ? ` title="${escapeHtml(title)}"` : ''}><span class="name">${escapeHtml(String(name))}</span><span class="value">${escapeHtml(String(value))}</span></div>`;
}

// Steps forward until `stop(position)` holds, or to the end.
function stepUntil(stop) {
  const run = currentRun();
  if (!run) return;
  for (let p = state.position + 1; p < run.steps.length; ++p) if (stop(p)) { show(p); return; }
  show(run.steps.length);
}

function runTo(index) { stepUntil((p) => counterAt(p) === index); }

// The statement (or, without a tree, the line) an instruction belongs to.
function statementKey(position) {
  const run = state.run;
  const entry = entryAt(run, counterAt(position));
  if (!entry || !entry.line) return `i${counterAt(position)}`;
  const c = currentCompilation();
  if (c && run.source) {
    const s = statementAt(c, offsetOf(entry.line, entry.column));
    if (s !== null) return `s${s}`;
  }
  return `l${entry.line}`;
}

function stepStatement(direction) {
  const run = currentRun();
  if (!run) return;
  const here = statementKey(state.position);
  if (direction > 0) { stepUntil((p) => statementKey(p) !== here); return; }
  // Back: to the first step of the statement before this one.
  let p = state.position - 1;
  while (p > 0 && statementKey(p) === here) --p;
  const before = statementKey(p);
  while (p > 0 && statementKey(p - 1) === before) --p;
  show(p);
}

function toBreakpoint() {
  stepUntil((p) => {
    const entry = entryAt(state.run, counterAt(p));
    return entry && state.breakpoints.has(entry.line);
  });
}

// The lines that hold code, from the views of the current text; null while none is known.
function codeLines() {
  const c = currentCompilation();
  if (c && !c.error) return new Set(c.bytecode.map((e) => e.line).filter(Boolean));
  const run = currentRun();
  if (run) return new Set(run.program.map((e) => e.line).filter(Boolean));
  const check = state.check && state.check.version === state.version ? state.check : null;
  return check && check.lines ? check.lines : null;
}

// Sets or clears a breakpoint; one on a line without code would never be reached, so it is
// refused with a word instead.
function toggleBreakpoint(line) {
  const said = $('break-said');
  if (state.breakpoints.has(line)) {
    state.breakpoints.delete(line);
    said.textContent = `breakpoint on line ${line} cleared`;
  } else {
    const lines = codeLines();
    if (lines && !lines.has(line)) {
      said.textContent = `no breakpoint on line ${line}: no instruction comes from it, so a run never stops there`;
      said.className = 'said-below refused';
      return;
    }
    state.breakpoints.add(line);
    said.textContent = `breakpoint on line ${line} set`;
  }
  said.className = 'said-below';
  clearTimeout(toggleBreakpoint.timer);
  toggleBreakpoint.timer = setTimeout(() => { said.textContent = ''; }, 5000);
  markBreakpoints();
  drawGutter();
  const run = currentRun();
  if (run) $('to-break').disabled = state.position === run.steps.length || state.breakpoints.size === 0;
  scheduleSave();
}

function markBreakpoints() {
  const run = currentRun();
  if (!run) return;
  const rows = [];
  run.program.forEach((entry, row) => { if (state.breakpoints.has(entry.line)) rows.push(row); });
  lists.program.mark('break', rows);
}

// ---- Timing -------------------------------------------------------------------------------

// A short run takes less time than the clock can tell (a browser's clock counts in steps of
// 0.1 ms): the run is repeated until each engine has run for TIMING_ENOUGH_NS in all, or the
// repetitions or TIMING_BUDGET_MS run out, and the figures are the means. A mean over less
// than that is not given as a speed.
// The server's clock counts nanoseconds: a few milliseconds in all are enough there.
const TIMING_ENOUGH_NS = answersBy === 'server' ? 3e6 : 20e6, TIMING_BUDGET_MS = 4000, TIMING_MOST_ROUNDS = 400;

async function timeIt() {
  const version = state.version;
  const box = $('timing');
  box.textContent = 'timing…';
  const started = performance.now();
  const sums = {};
  let t = null, rounds = 0;
  for (;;) {
    let answer;
    try {
      // The server times with the full memory, which the native tier needs; the browser with
      // the memory the page asks for.
      const body = answersBy === 'server' ? {source: source.value} : {source: source.value, memory_size: Number($('memory-size').value) || 1048576};
      answer = await api('/api/time', body);
    } catch (error) { if (version === state.version) box.textContent = error.message; return; }
    if (version !== state.version) return;
    if (!answer.ok) { box.textContent = `error: ${answer.error.message}`; return; }
    t = answer;
    rounds += 1;
    for (const [name, engine] of Object.entries(t.engines)) {
      if (!engine) continue;
      const sum = sums[name] || (sums[name] = {ns: 0, translate_ns: 0, translated: true});
      sum.ns += engine.ns;
      sum.translate_ns += engine.translate_ns || 0;
      sum.translated = sum.translated && engine.translated !== false;
      sum.timesTranslation = engine.translate_ns !== undefined;
    }
    const enough = Object.values(sums).every((sum) => sum.ns >= TIMING_ENOUGH_NS);
    if (enough || rounds >= TIMING_MOST_ROUNDS || performance.now() - started > TIMING_BUDGET_MS) break;
    if (t.status !== 'ran') break;  // a run stopped by a limit is long already
    box.textContent = `timing… ${rounds} runs`;
  }
  box.replaceChildren();
  const mean = (name) => {
    const sum = sums[name];
    if (!sum) return null;
    return {ns: sum.ns / rounds, translate_ns: sum.translate_ns / rounds, total: sum.ns, translated: sum.translated, timesTranslation: sum.timesTranslation};
  };
  const rows = [['reference', mean('reference')], ['fast', mean('fast')], ['native', mean('native')]];
  const most = Math.max(...rows.map(([, e]) => (e ? e.ns : 0)), 1);
  const steps = t.steps;
  const stoppedAt = {'step-limit': ', where the step limit stopped it', 'stack-limit': ', where the stack limit stopped it'};
  const measured = (e) => e && e.total >= TIMING_ENOUGH_NS;
  box.append(el('div', {class: 'timing-note'}, steps !== null && steps !== undefined
    ? `${steps.toLocaleString('en')} instructions on each engine${stoppedAt[t.status] || ''}; ` +
      (rounds > 1 ? `each engine ran it ${rounds} times, the figures are the mean of one run` : 'the figures are of one run')
    : `the reference engine stopped (${t.status}), which the others do not keep, so they did not run`));
  for (const [name, engine] of rows) {
    let missing = '';
    if (!engine) {
      missing = name === 'native' && !t.native_available
        ? (answersBy === 'server' ? 'not built' : 'not built for the browser (vmlab serve has it)') : `not run (${t.status})`;
    }
    box.append(el('div', {class: 'bar-row'}, name,
      engine ? el('div', {class: 'bar' + (name === 'reference' ? '' : ' fast'), style: `width:${Math.max(1, 100 * engine.ns / most)}%`})
        : el('span', {class: 'none'}, missing),
      engine ? (measured(engine) ? formatNs(engine.ns) : `about ${formatNs(engine.ns)}`) : ''));
    if (engine) {
      const details = [];
      // The run alone is the whole less the translation timed apart; too short a run to tell
      // the two apart says so instead of a figure.
      const running = engine.timesTranslation ? engine.ns - engine.translate_ns : engine.ns;
      const told = running > engine.ns / 10 && measured(engine);
      if (engine.timesTranslation) details.push(`translation ${formatNs(engine.translate_ns)}`, told ? `run ${formatNs(running)}` : 'run too short to time apart');
      if (steps && told) details.push(`${(running / steps).toFixed(2)} ns/instruction`);
      if (!measured(engine)) details.push(`${rounds} runs took ${formatNs(engine.total)} in all: too short for this clock to time`);
      if (engine.translated === false) details.push('fell back to the interpreter');
      if (details.length) box.append(el('div', {class: 'bar-row'}, el('span'), el('div', {class: 'bar-detail'}, details.join(' · '))));
    }
  }
  const reference = mean('reference');
  for (const name of ['fast', 'native']) {
    const engine = mean(name);
    if (!engine || !reference) continue;
    const label = name === 'fast' ? 'fast engine' : 'native tier';
    if (!measured(engine) || !measured(reference)) {
      box.append(el('div', {class: 'timing-note'}, `${label}: too short a run to compare with the reference`));
      continue;
    }
    // With its translation, as a user waits for it; and the run alone, where it is timed apart.
    const whole = reference.ns / Math.max(engine.ns, 1);
    const running = engine.timesTranslation ? engine.ns - engine.translate_ns : engine.ns;
    const words = whole >= 1 ? `${whole.toFixed(1)}× as fast as the reference` : `${(1 / whole).toFixed(1)}× slower than the reference`;
    const alone = engine.timesTranslation && running > engine.ns / 10
      ? `; the run alone, without its translation, ${(reference.ns / Math.max(running, 1)).toFixed(1)}× as fast` : '';
    const short = whole < 1 && engine.timesTranslation && engine.translate_ns > engine.ns / 2 ? ' (this run is short: translating it costs more than it saves)' : '';
    box.append(el('div', {class: 'timing-note'}, `${label}: ${words}, translation included${alone}${short}`));
  }
  if (t.same_output === false || t.same_end === false) {
    box.append(el('div', {class: 'timing-note'}, (t.same_output === false ? 'outputs differ! ' : '') + (t.same_end === false ? 'ends differ!' : '')));
  }
}

function formatNs(ns) {
  if (ns >= 1e9) return (ns / 1e9).toFixed(2) + ' s';
  if (ns >= 1e6) return (ns / 1e6).toFixed(2) + ' ms';
  if (ns >= 1e3) return (ns / 1e3).toFixed(1) + ' µs';
  return Math.round(ns) + ' ns';
}

// ---- One page state -----------------------------------------------------------------------

// Everything an edit makes old: called on every change of the text or of an option.
function textChanged(event) {
  state.version += 1;
  document.body.dataset.version = state.version;
  indexLines();
  state.picked = null;
  if (state.loaded && source.value !== state.loaded.text) $('example').value = '';
  $('views').classList.add('stale-view');
  $('timing').replaceChildren();
  if (state.run) {
    const info = $('step-info');
    info.className = 'step-info stale-run';
    info.textContent = 'The program changed since this run: press Run to record it again.';
    $('step-words').textContent = '';
    $('run-status').textContent = 'stale';
    for (const id of ['back', 'step', 'step-statement', 'to-break', 'to-end', 'to-start', 'run-to', 'scrub']) $(id).disabled = true;
    $('continue').hidden = true;  // a continuation would run the new text from an old step
    for (const kind of ['current', 'fault', 'band']) lists.program.mark(kind, []);
    $('machine-state').classList.add('stale-view');
  } else if (state.stepperError) {
    resetStepper();  // the error of a run of older text is no longer this text's
  }
  refreshDiagnostics();
  drawEditor();
  clearTimeout(compileTimer);
  // Typing waits for a pause; a text loaded, pasted or dropped is checked at once.
  const whole = !event || (event.inputType && /^insertFrom(Paste|Drop)/.test(event.inputType));
  compileTimer = setTimeout(checkNow, whole ? 0 : 200);
  scheduleSave();
}

function machineChanged() {
  const choice = machineChoice();
  $('constants-box').hidden = choice.machine !== 'bytesized';
  $('timing-panel').hidden = !choice.source;
  $('tokens-box').hidden = !choice.source;
  $('views').hidden = !choice.source;
  $('main').classList.toggle('no-views', !choice.source);
  state.compilation = null;
  state.check = null;
  state.band = null;
  resetStepper();
  textChanged();
}

function loadExample(example) {
  source.value = example.text;
  state.loaded = {name: example.name, text: example.text};
  $('example').value = example.name;
  $('example-hint').hidden = true;
  $('machine').value = example.machine === 'stack' ? `stack/${example.listing ? 'listing' : 'source'}` : example.machine;
  $('constants').value = example.constants.map((v, i) => (v ? `${i}=${v}` : '')).filter(Boolean).join(' ');
  $('limit').value = example.max_steps || '';
  state.breakpoints.clear();
  source.setSelectionRange(0, 0);
  source.scrollTop = 0;
  machineChanged();
  record();
}

// The user's own text is never replaced without asking.
function pickExample() {
  const example = state.examples.find((e) => e.name === $('example').value);
  if (!example) return;
  const own = source.value.trim() !== '' && (!state.loaded || source.value !== state.loaded.text);
  if (own && !window.confirm(`Replace your program with the example ${example.name}?`)) {
    $('example').value = '';
    return;
  }
  loadExample(example);
}

// ---- Share link and local storage ---------------------------------------------------------

function settings() {
  const run = currentRun();
  return {program: source.value, machine: $('machine').value, cells: $('cells').value, memory: $('memory-size').value,
    constants: $('constants').value, limit: $('limit').value, example: state.loaded ? state.loaded.name : '',
    breaks: [...state.breakpoints].sort((a, b) => a - b).join(','),
    step: run && state.firstStep === 0 && state.position > 0 ? String(state.position) : ''};
}

function saveAll() {
  const s = settings();
  try { localStorage.setItem('vmlab.playground', JSON.stringify(s)); } catch { /* storage full or off */ }
  const fields = {machine: s.machine, cells: s.cells, constants: s.constants, limit: s.limit};
  if (s.memory !== '1048576') fields.memory = s.memory;
  if (s.breaks) fields.breaks = s.breaks;
  if (s.step) fields.step = s.step;
  fields.program = s.program;  // last, as the longest
  history.replaceState(null, '', `#${new URLSearchParams(fields)}`);
}

let saveTimer = 0;
function scheduleSave() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(saveAll, 300);
}

function restore() {
  let saved = null;
  if (location.hash.length > 1) {
    const params = new URLSearchParams(location.hash.slice(1));
    if (params.has('program')) saved = Object.fromEntries(params.entries());
  }
  if (!saved) {
    try { saved = JSON.parse(localStorage.getItem('vmlab.playground') || 'null'); } catch { saved = null; }
  }
  if (!saved || typeof saved.program !== 'string') return false;
  source.value = saved.program;
  if ([...$('machine').options].some((o) => o.value === saved.machine)) $('machine').value = saved.machine;
  $('cells').value = saved.cells || 16;
  if ([...$('memory-size').options].some((o) => o.value === saved.memory)) $('memory-size').value = saved.memory; else $('memory-size').value = '1048576';
  $('constants').value = saved.constants || '';
  $('limit').value = saved.limit || '';
  state.breakpoints = new Set(String(saved.breaks || '').split(',').map(Number).filter((n) => Number.isInteger(n) && n > 0));
  state.pendingStep = Number(saved.step) > 0 ? Number(saved.step) : 0;
  const example = state.examples.find((e) => e.name === saved.example && e.text === saved.program);
  state.loaded = example ? {name: example.name, text: example.text} : null;
  $('example').value = example ? example.name : '';
  return true;
}

async function share() {
  saveAll();
  const said = $('share-said');
  try {
    await navigator.clipboard.writeText(location.href);
    said.textContent = 'link copied';
  } catch {
    said.textContent = 'link in the address bar';
  }
  setTimeout(() => { said.textContent = ''; }, 2500);
}

// ---- Keys ---------------------------------------------------------------------------------

function stepperKeys(e) {
  if (isTyping(e.target) || e.altKey || e.ctrlKey || e.metaKey) return;
  const run = currentRun();
  const actions = {
    ArrowRight: () => show(state.position + 1), ArrowLeft: () => show(state.position - 1),
    ArrowDown: () => stepStatement(1), ArrowUp: () => stepStatement(-1),
    Home: () => show(0), End: () => run && show(run.steps.length), b: toBreakpoint, B: toBreakpoint,
  };
  const action = actions[e.key];
  if (!action) return;
  e.preventDefault();
  if (run) action();
}

function editorKeys(e) {
  if (e.key === 'Escape') { state.escaped = true; return; }
  if (e.key === 'F9' || ((e.ctrlKey || e.metaKey) && (e.key === 'b' || e.key === 'B'))) {
    e.preventDefault();
    toggleBreakpoint(placeOf(source.selectionStart).line);
    return;
  }
  if (e.key === 'Tab' && !e.shiftKey && !e.ctrlKey && !e.altKey) {
    if (state.escaped) { state.escaped = false; return; }  // the browser moves the focus on
    e.preventDefault();
    document.execCommand('insertText', false, '  ');
  }
  state.escaped = false;
}

function pageKeys(e) {
  if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') { e.preventDefault(); record(); return; }
  if (e.key === '?' && !isTyping(e.target)) { e.preventDefault(); toggleHelp(); }
  if ((e.key === 'l' || e.key === 'L') && !isTyping(e.target) && !e.ctrlKey && !e.metaKey && !e.altKey) { e.preventDefault(); toggleCard(); }
}

// The language card, with the instruction table of the machine chosen (from the same rows the
// assembler reads).
function toggleCard() {
  const dialog = $('card');
  if (dialog.open) { dialog.close(); return; }
  const machine = machineChoice().machine;
  const key = machine;
  const names = {stack: 'the stack machine', register: 'the register machine', inlined: 'the inlined register machine', bytesized: 'the byte-sized machine', memory: 'the memory machine'};
  $('card-machine').textContent = `Instructions of ${names[key]}`;
  const table = $('card-instructions');
  table.replaceChildren();
  for (const row of (state.instructions && state.instructions[key]) || []) {
    table.append(el('tr', {}, el('th', {}, el('code', {}, row.mnemonic)),
      el('td', {}, row.operands ? `${row.operands} operand${row.operands > 1 ? 's' : ''}` : '—'), el('td', {}, row.does)));
  }
  dialog.showModal();
}

function toggleHelp() {
  const dialog = $('keys');
  if (dialog.open) dialog.close(); else dialog.showModal();
}

// Arrows on the Example menu only choose; the mouse or Enter loads.
function wireExampleMenu() {
  const menu = $('example');
  let keyed = false;
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); keyed = false; pickExample(); return; }
    keyed = true;
  });
  menu.addEventListener('pointerdown', () => { keyed = false; });
  menu.addEventListener('change', () => {
    if (keyed) { $('example-hint').hidden = menu.value === '' || (state.loaded && menu.value === state.loaded.name); return; }
    pickExample();
  });
  menu.addEventListener('blur', () => { $('example-hint').hidden = true; keyed = false; });
}

// ---- Wiring -------------------------------------------------------------------------------

// The code's size for a projector: the editor, the lists and the step in words, kept across visits.
function setCodeSize(size) {
  const px = [14, 17, 21, 26].includes(size) ? size : 14;
  const root = document.documentElement.style;
  root.setProperty('--code', `${px}px`);
  root.setProperty('--code-line', `${Math.round(px * 1.43)}px`);
  root.setProperty('--list', `${px - 1}px`);
  root.setProperty('--list-line', `${Math.round((px - 1) * 1.4)}px`);
  $('code-size').value = String(px);
  try { localStorage.setItem('vmlab.code-size', String(px)); } catch { /* storage off */ }
  syncScroll();
}

async function start() {
  for (const id of ['tokens', 'labelled', 'bytecode', 'program', 'native-ir', 'native-code']) lists[id] = new CodeList(id);
  $('native-toggle').addEventListener('click', () => toggleNative(!nativeOpen()));
  try { if (localStorage.getItem('vmlab.native')) toggleNative(true); } catch { /* storage off */ }
  let size = 14;
  try { size = Number(localStorage.getItem('vmlab.code-size')) || 14; } catch { /* storage off */ }
  setCodeSize(size);
  $('code-size').addEventListener('change', () => setCodeSize(Number($('code-size').value)));
  // The tokens are asked for when their list opens.
  $('tokens-box').addEventListener('toggle', () => {
    const c = currentCompilation();
    if ($('tokens-box').open && c && !c.tokens) checkNow();
  });
  $('memory-size').addEventListener('change', textChanged);
  // On paper every line and row is drawn, not only those in sight.
  const printing = (on) => { state.printing = on; drawEditor(); for (const list of Object.values(lists)) { list.drawn = null; list.draw(); } };
  window.addEventListener('beforeprint', () => printing(true));
  window.addEventListener('afterprint', () => printing(false));
  source.addEventListener('input', textChanged);
  source.addEventListener('scroll', editorScrolled);
  source.addEventListener('keydown', editorKeys);
  for (const event of ['keyup', 'click', 'select']) source.addEventListener(event, (e) => {
    if (e.type === 'keyup' && (e.key === 'Escape' || e.key === 'Tab')) return;
    // The page's own selection of a picked range fires 'select' too: that keeps the pick.
    const p = state.picked;
    cursorMoved(!!p && source.selectionStart === p.from && source.selectionEnd === p.to);
  });
  $('gutter').addEventListener('click', (e) => {
    const line = Number(e.target.dataset && e.target.dataset.line);
    if (line) toggleBreakpoint(line);
  });
  $('machine').addEventListener('change', machineChanged);
  for (const id of ['cells', 'constants', 'limit']) $(id).addEventListener('change', textChanged);
  wireExampleMenu();
  wireTree();
  $('run').addEventListener('click', () => record());
  $('step').addEventListener('click', () => show(state.position + 1));
  $('back').addEventListener('click', () => show(state.position - 1));
  $('to-start').addEventListener('click', () => show(0));
  $('to-end').addEventListener('click', () => state.run && show(state.run.steps.length));
  $('step-statement').addEventListener('click', () => stepStatement(1));
  $('to-break').addEventListener('click', toBreakpoint);
  $('run-to').addEventListener('click', () => runTo(Number($('target').value)));
  $('target').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); runTo(Number($('target').value)); } });
  $('scrub').addEventListener('input', () => show(Number($('scrub').value)));
  $('continue').addEventListener('click', () => state.run && record(state.firstStep + state.run.steps.length));
  $('time-it').addEventListener('click', timeIt);
  $('share').addEventListener('click', share);
  $('help').addEventListener('click', toggleHelp);
  $('language').addEventListener('click', toggleCard);
  $('stepper').addEventListener('keydown', stepperKeys);
  document.addEventListener('keydown', pageKeys);
  // A tree folded for one width is folded again for another (a window resized, a phone turned).
  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      const c = currentCompilation(), width = $('tree').clientWidth;
      if (!c || !c.nodes || !width || Math.abs(width - (c.foldWidth || 0)) < width / 5) return;
      for (const node of c.nodes) node.folded = false;
      c.folding = false;
      drawTree(c);
      drawBands();
    }, 200);
  });
  window.addEventListener('hashchange', () => { if (restore()) { machineChanged(); record(); } });
  resetStepper();

  const tables = api('/api/instructions').catch(() => null);
  state.examples = await api('/api/examples');
  state.instructions = await tables;
  for (const e of state.examples) $('example').append(el('option', {value: e.name}, `${e.name} (${e.machine})`));
  if (restore()) {
    machineChanged();
    record();
  } else {
    loadExample(state.examples.find((e) => e.name === 'print_countdown.vml') || state.examples[0]);
  }
}

start();
