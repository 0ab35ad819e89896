// The playground page: an editor, the views of the compilation, and a stepper over a recorded
// run. All work is done by the server's JSON API; this file only draws.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  examples: [],
  compilation: null,   // the last /api/compile answer (source mode)
  run: null,           // the last /api/run answer
  states: [],          // checkpoints of the machine state, one every CHECKPOINT steps
  position: 0,         // the state shown: before step `position` of the recorded steps
  cursor: null,        // {line, column} of the editor's caret
  current: null,       // source place of the instruction about to run
  marks: [],           // [{line, column, length, kind}] drawn over the editor
};
const CHECKPOINT = 64;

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

async function api(path, body) {
  const response = await fetch(path, body === undefined ? {} : {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body),
  });
  const data = await response.json();
  if (!response.ok) throw new Error(data.error || response.statusText);
  return data;
}

function machineChoice() {
  const [machine, form] = $('machine').value.split('/');
  return {machine, listing: form === 'listing', source: machine === 'stack' && form === 'source'};
}

const samePlace = (a, b) => a && b && a.line === b.line && a.column === b.column;
const before = (a, b) => a.line < b.line || (a.line === b.line && a.column <= b.column);

// ---- Editor -------------------------------------------------------------------------------

const source = $('source');

function lines() { return source.value.split('\n'); }

function offsetOf(line, column) {
  const all = lines();
  let offset = 0;
  for (let i = 0; i < line - 1 && i < all.length; ++i) offset += all[i].length + 1;
  return offset + column - 1;
}

function placeOf(offset) {
  const text = source.value.slice(0, offset);
  const line = text.split('\n').length;
  return {line, column: offset - text.lastIndexOf('\n')};
}

// Length of the word that starts at a place (at least one character, so that it shows).
function wordLength(line, column) {
  const text = lines()[line - 1] || '';
  const rest = text.slice(column - 1);
  const match = rest.match(/^[A-Za-z0-9_]+|^==|^\S/);
  return match ? match[0].length : 1;
}

function escapeHtml(text) {
  return text.replace(/[&<>]/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;'}[c]));
}

function drawEditor() {
  const all = lines();
  const byLine = new Map();
  for (const mark of state.marks) {
    if (!byLine.has(mark.line)) byLine.set(mark.line, []);
    byLine.get(mark.line).push(mark);
  }
  const html = all.map((text, i) => {
    const marks = (byLine.get(i + 1) || []).sort((a, b) => a.column - b.column);
    let out = '';
    let at = 0;
    for (const mark of marks) {
      const start = Math.max(at, mark.column - 1);
      const end = Math.max(start + 1, mark.column - 1 + mark.length);
      out += escapeHtml(text.slice(at, start));
      const inside = text.slice(start, end) || ' ';
      out += `<mark class="${mark.kind}" data-line="${i + 1}" data-column="${start + 1}">${escapeHtml(inside)}</mark>`;
      at = Math.max(at, end);
    }
    return out + escapeHtml(text.slice(at));
  }).join('\n');
  $('overlay').innerHTML = html + '\n';
  const bad = new Map(state.marks.filter((m) => m.kind === 'error' || m.kind === 'warning')
    .map((m) => [m.line, m.kind === 'error' ? 'bad' : 'warn']));
  const here = state.cursor ? state.cursor.line : 0;
  $('gutter').innerHTML = all.map((_, i) => {
    const kind = bad.get(i + 1) || (i + 1 === here ? 'here' : '');
    return `<span class="${kind}" data-line="${i + 1}">${i + 1}</span>`;
  }).join('\n') + '\n';
  syncScroll();
}

function syncScroll() {
  $('overlay').scrollTop = source.scrollTop;
  $('overlay').scrollLeft = source.scrollLeft;
  $('gutter').scrollTop = source.scrollTop;
}

function setMarks() {
  const marks = [];
  const c = state.compilation;
  if (c && c.error && c.error.line) {
    marks.push({line: c.error.line, column: c.error.column, kind: 'error',
      length: wordLength(c.error.line, c.error.column)});
  }
  if (c) for (const w of c.warnings || []) {
    marks.push({line: w.line, column: w.column, kind: 'warning', length: wordLength(w.line, w.column)});
  }
  if (state.runError && state.runError.line) {
    const e = state.runError;
    marks.push({line: e.line, column: e.column, kind: 'error', length: wordLength(e.line, e.column)});
  }
  if (state.focus) {
    marks.push({...state.focus, kind: 'cursor', length: wordLength(state.focus.line, state.focus.column)});
  }
  if (state.current) {
    marks.push({...state.current, kind: 'current', length: wordLength(state.current.line, state.current.column)});
  }
  state.marks = marks;
  drawEditor();
}

function moveCaret(place) {
  const offset = offsetOf(place.line, place.column);
  source.focus();
  source.setSelectionRange(offset, offset);
  cursorMoved();
}

// ---- Views of the compilation ---------------------------------------------------------------

function showDiagnostics(list) {
  const box = $('diagnostics');
  box.replaceChildren();
  for (const d of list) {
    const where = d.line ? `${d.line}:${d.column}: ` : '';
    box.append(el('li', {class: d.kind, onclick: () => d.line && moveCaret(d)},
      `${where}${d.kind}: ${d.message}`));
  }
  if (list.length === 0) box.append(el('li', {class: 'ok'}, 'no problems'));
}

function codeList(target, code, onPick) {
  const list = $(target);
  list.replaceChildren();
  code.forEach((entry, i) => {
    const item = el('li', {'data-index': i, onclick: () => onPick(entry, i)},
      entry.text, el('span', {class: 'pos'}, entry.line ? `${entry.line}:${entry.column}` : ''));
    if (entry.op === 'jumptarget') item.classList.add('marker');
    list.append(item);
  });
}

function drawTokens(tokens) {
  const list = $('tokens');
  list.replaceChildren();
  tokens.forEach((t, i) => list.append(el('li', {'data-index': i, onclick: () => moveCaret(t)},
    el('span', {class: 'kind'}, t.kind + ' '), t.text,
    el('span', {class: 'pos'}, `${t.line}:${t.column}`))));
}

const STATEMENTS = new Set(['Declaration', 'Assignment', 'If', 'While', 'PrintInt', 'StatementList']);
const CONDITIONS = new Set(['Equals', 'LessThan', 'And', 'Or', 'Not', 'True', 'False']);

// A tidy layered drawing: leaves take the next column, a parent stands over its children.
function drawTree(tree) {
  const box = $('tree');
  box.replaceChildren();
  if (!tree) { box.append(el('div', {class: 'empty'}, 'no tree')); return; }
  const W = 86, H = 46, nodes = [];
  let column = 0, depthMax = 0;
  const layout = (node, depth) => {
    const item = {node, depth, children: []};
    depthMax = Math.max(depthMax, depth);
    for (const child of node.children) item.children.push(layout(child, depth + 1));
    item.x = item.children.length === 0 ? column++
      : (item.children[0].x + item.children[item.children.length - 1].x) / 2;
    nodes.push(item);
    return item;
  };
  const root = layout(tree, 0);
  const svgNS = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(svgNS, 'svg');
  const width = Math.max(column, 1) * W + 10, height = (depthMax + 1) * H + 10;
  svg.setAttribute('width', width);
  svg.setAttribute('height', height);
  const make = (tag, attrs) => {
    const n = document.createElementNS(svgNS, tag);
    for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, v);
    return n;
  };
  const cx = (item) => 5 + item.x * W + W / 2, cy = (item) => 5 + item.depth * H + 14;
  for (const item of nodes) for (const child of item.children) {
    svg.append(make('line', {x1: cx(item), y1: cy(item) + 12, x2: cx(child), y2: cy(child) - 12}));
  }
  for (const item of nodes) {
    const n = item.node;
    const kind = STATEMENTS.has(n.kind) ? 'stmt' : CONDITIONS.has(n.kind) ? 'cond' : 'expr';
    const g = make('g', {class: `node ${kind}`});
    g.dataset.span = n.span ? `${n.span.line}:${n.span.column}` : '';
    const label = n.kind === 'StatementList' ? '{ }' : n.label;
    g.append(make('rect', {x: cx(item) - W / 2 + 4, y: cy(item) - 12, width: W - 8, height: 24, rx: 6}));
    const text = make('text', {x: cx(item), y: cy(item) + 4, 'text-anchor': 'middle'});
    text.textContent = label.length > 10 ? label.slice(0, 9) + '…' : label;
    const title = make('title', {});
    title.textContent = `${n.kind}${n.span ? ` at ${n.span.line}:${n.span.column}` : ''}`;
    g.append(text, title);
    if (n.span) g.addEventListener('click', () => moveCaret(n.span));
    svg.append(g);
  }
  box.append(svg);
  void root;
}

function showCompilation(c) {
  state.compilation = c;
  const diagnostics = [];
  if (c.error) diagnostics.push({kind: 'error', ...c.error});
  for (const w of c.warnings) diagnostics.push({kind: 'warning', ...w});
  showDiagnostics(diagnostics);
  drawTokens(c.tokens);
  drawTree(c.tree);
  codeList('labelled', c.labelled, (entry) => moveCaret(entry));
  codeList('bytecode', c.bytecode, (entry) => moveCaret(entry));
  setMarks();
  highlightCursor();
}

let compileTimer = 0;
function sourceChanged() {
  state.runError = null;
  clearTimeout(compileTimer);
  drawEditor();
  compileTimer = setTimeout(compileNow, 200);
}

async function compileNow() {
  const choice = machineChoice();
  $('views').hidden = !choice.source;
  if (!choice.source) { state.compilation = null; showDiagnostics([]); setMarks(); return; }
  try {
    showCompilation(await api('/api/compile', {source: source.value}));
  } catch (error) {
    showDiagnostics([{kind: 'error', message: error.message}]);
  }
}

// The construct under the caret: the last token that starts at or before it.
function cursorMoved() {
  state.cursor = placeOf(source.selectionStart);
  $('cursor-place').textContent = `${state.cursor.line}:${state.cursor.column}`;
  highlightCursor();
}

function highlightCursor() {
  const c = state.compilation;
  const cursor = state.cursor;
  state.focus = null;
  document.querySelectorAll('.list li.hl, .tree .node.hl').forEach((n) => n.classList.remove('hl'));
  if (!c || !cursor) { setMarks(); return; }
  let token = -1;
  c.tokens.forEach((t, i) => { if (before(t, cursor)) token = i; });
  if (token >= 0) {
    const t = c.tokens[token];
    state.focus = {line: t.line, column: t.column};
    const item = $('tokens').children[token];
    item.classList.add('hl');
    item.scrollIntoView({block: 'nearest'});
  }
  // Code is placed at the construct it came from: highlight the nearest place at or before.
  for (const [list, code] of [['labelled', c.labelled], ['bytecode', c.bytecode]]) {
    let best = null;
    for (const entry of code) if (before(entry, cursor) && (!best || before(best, entry))) best = entry;
    code.forEach((entry, i) => {
      if (best && samePlace(entry, best)) $(list).children[i].classList.add('hl');
    });
  }
  document.querySelectorAll('.tree .node').forEach((g) => {
    if (state.focus && g.dataset.span === `${state.focus.line}:${state.focus.column}`) g.classList.add('hl');
  });
  $('program').querySelectorAll('li').forEach((li) => {
    const entry = state.run && state.run.program[Number(li.dataset.index)];
    if (entry && state.focus && samePlace(entry, state.focus)) li.classList.add('hl');
  });
  setMarks();
}

// ---- Stepper ------------------------------------------------------------------------------

function copyState(s) {
  return {counter: s.counter, stack: s.stack ? s.stack.slice() : null,
    registers: s.registers ? s.registers.slice() : null, test_result: s.test_result,
    memory: new Map(s.memory), output: s.output, changed: new Set()};
}

function initialState(run) {
  const memory = new Map(run.initial.memory.map((v, i) => [i, v]));
  return {counter: run.initial.counter, stack: run.initial.stack || null,
    registers: run.initial.registers || null, test_result: run.initial.test_result,
    memory, output: state.priorOutput || '', changed: new Set()};
}

function apply(s, step) {
  s.changed = new Set();
  if (s.stack) {
    if (step.pop) s.stack.length -= step.pop;
    if (step.push) s.stack.push(...step.push);
    s.pushed = step.push ? step.push.length : 0;
  }
  if (step.registers) {
    step.registers.forEach((v, i) => { if (s.registers[i] !== v) s.changed.add(`r${i}`); });
    s.registers = step.registers.slice();
  }
  if (step.test_result !== undefined) { s.test_result = step.test_result; s.changed.add('test'); }
  if (step.memory) { s.memory.set(step.memory[0], step.memory[1]); s.changed.add(`m${step.memory[0]}`); }
  if (step.output) s.output += step.output;
}

function stateAt(position) {
  const base = Math.floor(position / CHECKPOINT);
  while (state.states.length <= base) {
    const i = state.states.length;
    const s = copyState(state.states[i - 1]);
    for (let k = (i - 1) * CHECKPOINT; k < i * CHECKPOINT; ++k) apply(s, state.run.steps[k]);
    state.states.push(s);
  }
  const s = copyState(state.states[base]);
  for (let k = base * CHECKPOINT; k < position; ++k) apply(s, state.run.steps[k]);
  return s;
}

// The counter of the instruction about to run in a state.
function nextCounter(position) {
  const run = state.run;
  if (position < run.steps.length) return run.steps[position].counter;
  return null;
}

async function record(fromStep = 0) {
  const choice = machineChoice();
  const constants = Array(10).fill(0);
  for (const pair of $('constants').value.split(/[\s,]+/)) {
    const m = pair.match(/^(\d)=(-?\d+)$/);
    if (m) constants[Number(m[1])] = Number(m[2]);
  }
  const body = {machine: choice.machine, text: source.value, listing: choice.listing,
    from_step: fromStep, memory_cells: Number($('cells').value) || 16, constants};
  let run;
  try {
    run = await api('/api/run', body);
  } catch (error) {
    $('step-info').textContent = error.message;
    return;
  }
  if (!run.ok) {
    state.run = null;
    state.runError = run.error;
    $('step-info').textContent = `${run.error.line ? `${run.error.line}:${run.error.column}: ` : ''}error: ${run.error.message}`;
    $('step-info').className = 'step-info status-fault';
    showDiagnostics([{kind: 'error', ...run.error}]);
    setMarks();
    return;
  }
  // The answer's output runs from the start; what the recorded steps wrote is its tail.
  const recorded = run.steps.map((step) => step.output || '').join('');
  state.priorOutput = run.output.slice(0, run.output.length - recorded.length);
  state.runError = null;
  state.run = run;
  state.firstStep = fromStep;
  state.states = [initialState(run)];
  $('scrub').max = run.steps.length;
  codeList('program', run.program, (entry, i) => { $('target').value = entry.index; if (entry.line) moveCaret(entry); void i; });
  const machine = run.machine;
  $('stack-box').hidden = !('stack' in run.initial);
  $('registers-box').hidden = !('registers' in run.initial) && machine !== 'memory';
  $('variables-box').hidden = !(run.variables && run.variables.length);
  const limited = ['trace-limit'].includes(run.end.status);
  $('continue').hidden = !limited;
  show(0);
  setMarks();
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
  const run = state.run;
  if (!run) return;
  position = Math.max(0, Math.min(position, run.steps.length));
  state.position = position;
  $('scrub').value = position;
  const s = stateAt(position);
  const atEnd = position === run.steps.length;
  const counter = atEnd ? run.end.counter : nextCounter(position);
  const last = position > 0 ? run.steps[position - 1] : null;
  const absolute = state.firstStep + position;
  const info = $('step-info');
  info.className = 'step-info' + (atEnd && run.end.status === 'fault' ? ' status-fault'
    : atEnd && run.end.status.endsWith('limit') ? ' status-limit' : '');
  info.textContent = `step ${absolute} of ${state.firstStep + run.steps.length}` +
    (last ? ` · last ran: ${last.counter}: ${last.instruction}` : '') +
    (atEnd ? ` · ${statusText(run)}` : ` · next: ${counter}: ${run.steps[position].instruction}`);
  $('run-status').textContent = `${run.machine} machine · ${statusText(run)}`;
  $('back').disabled = position === 0;
  $('step').disabled = $('to-end').disabled = atEnd;

  // Program, with the instruction about to run.
  let currentEntry = null;
  $('program').querySelectorAll('li').forEach((li) => {
    const entry = run.program[Number(li.dataset.index)];
    const here = counter !== null && entry.index === counter;
    li.classList.toggle('current', here);
    if (here) { currentEntry = entry; li.scrollIntoView({block: 'nearest'}); }
  });
  state.current = currentEntry && currentEntry.line ? {line: currentEntry.line, column: currentEntry.column} : null;
  if (state.compilation && machineChoice().source) {
    $('bytecode').querySelectorAll('li').forEach((li, i) => li.classList.toggle('current', i === counter));
  }

  // Operand stack, top first, the values just pushed marked.
  const stack = $('stack');
  stack.replaceChildren();
  if (s.stack) {
    if (s.stack.length === 0) stack.append(el('div', {class: 'empty'}, 'empty'));
    const fresh = position > 0 && last && last.push ? last.push.length : 0;
    for (let i = s.stack.length - 1; i >= 0 && s.stack.length - i <= 200; --i) {
      stack.append(el('div', {class: 'v' + (i >= s.stack.length - fresh ? ' new' : ''), title: `depth ${s.stack.length - 1 - i}`}, String(s.stack[i])));
    }
  }

  // Registers and flags.
  const regs = $('registers');
  regs.replaceChildren();
  const names = run.machine === 'bytesized' ? ['r1', 'r2', 'r3', 'r4'] : ['reg_a', 'reg_b', 'reg_c', 'reg_d', 'reg_e'];
  (s.registers || []).forEach((v, i) => regs.append(cell(names[i], v, s.changed.has(`r${i}`))));
  if (s.test_result !== undefined && s.test_result !== null) regs.append(cell('test', s.test_result, s.changed.has('test')));
  regs.append(cell('counter', counter === null ? '—' : counter, false));
  const halted = atEnd && run.end.halted;
  const fault = atEnd && run.end.fault;
  const flag = cell('halted', halted ? 'yes' : 'no', false);
  if (halted) flag.classList.add('flag-on');
  regs.append(flag);
  if (fault) { const f = cell('fault', fault, false); f.classList.add('flag-on'); regs.append(f); }

  // Variables by name (compiled programs).
  const vars = $('variables');
  vars.replaceChildren();
  for (const v of run.variables || []) vars.append(cell(v.name, s.memory.get(v.cell) ?? 0, s.changed.has(`m${v.cell}`), `cell ${v.cell}`));

  // Memory: the cells shown plus any other cell a step wrote.
  const memory = $('memory');
  memory.replaceChildren();
  const addresses = [...s.memory.keys()].sort((a, b) => a - b);
  for (const address of addresses) memory.append(cell(`[${address}]`, s.memory.get(address), s.changed.has(`m${address}`)));

  $('output').textContent = s.output || '';
  setMarks();
}

function cell(name, value, changed, title) {
  const node = el('div', {class: 'cell' + (changed ? ' changed' : '')}, el('span', {class: 'name'}, name), el('span', {}, String(value)));
  if (title) node.title = title;
  return node;
}

function runTo(index) {
  const run = state.run;
  if (!run) return;
  for (let p = state.position + 1; p <= run.steps.length; ++p) {
    if (nextCounter(p) === index) { show(p); return; }
  }
  show(run.steps.length);
}

// ---- Timing -------------------------------------------------------------------------------

async function timeIt() {
  const box = $('timing');
  box.textContent = 'timing…';
  let t;
  try {
    t = await api('/api/time', {source: source.value});
  } catch (error) { box.textContent = error.message; return; }
  if (!t.ok) { box.textContent = `error: ${t.error.message}`; return; }
  box.replaceChildren();
  const rows = [['reference', t.engines.reference], ['fast', t.engines.fast], ['native', t.engines.native]];
  const most = Math.max(...rows.map(([, e]) => (e ? e.ns : 0)), 1);
  for (const [name, engine] of rows) {
    box.append(el('div', {class: 'bar-row'}, name,
      engine ? el('div', {class: 'bar' + (name === 'reference' ? '' : ' fast'), style: `width:${Math.max(1, 100 * engine.ns / most)}%`})
        : el('span', {class: 'none'}, name === 'native' ? 'not built' : `not run (${t.status})`),
      engine ? formatNs(engine.ns) : ''));
  }
  if (t.engines.fast && t.engines.reference) {
    box.append(el('div', {}, `fast engine: ${(t.engines.reference.ns / Math.max(t.engines.fast.ns, 1)).toFixed(1)}× the reference's speed`));
  }
}

function formatNs(ns) {
  if (ns >= 1e9) return (ns / 1e9).toFixed(2) + ' s';
  if (ns >= 1e6) return (ns / 1e6).toFixed(2) + ' ms';
  if (ns >= 1e3) return (ns / 1e3).toFixed(1) + ' µs';
  return ns + ' ns';
}

// ---- Wiring -------------------------------------------------------------------------------

function machineChanged() {
  const choice = machineChoice();
  $('constants-box').hidden = choice.machine !== 'bytesized';
  $('timing-panel').hidden = !choice.source;
  state.run = null;
  state.current = null;
  $('program').replaceChildren();
  compileNow();
}

function pickExample() {
  const example = state.examples.find((e) => e.name === $('example').value);
  if (!example) return;
  source.value = example.text;
  $('machine').value = example.machine === 'stack' ? `stack/${example.listing ? 'listing' : 'source'}` : example.machine;
  $('constants').value = example.constants.map((v, i) => (v ? `${i}=${v}` : '')).filter(Boolean).join(' ');
  state.focus = null;
  machineChanged();
  record();
}

async function start() {
  source.addEventListener('input', sourceChanged);
  source.addEventListener('scroll', syncScroll);
  for (const event of ['keyup', 'click', 'select']) source.addEventListener(event, cursorMoved);
  source.addEventListener('keydown', (e) => {
    if (e.key === 'Tab') { e.preventDefault(); document.execCommand('insertText', false, '  '); }
  });
  $('machine').addEventListener('change', machineChanged);
  $('example').addEventListener('change', pickExample);
  $('run').addEventListener('click', () => record());
  $('step').addEventListener('click', () => show(state.position + 1));
  $('back').addEventListener('click', () => show(state.position - 1));
  $('to-end').addEventListener('click', () => state.run && show(state.run.steps.length));
  $('run-to').addEventListener('click', () => runTo(Number($('target').value)));
  $('scrub').addEventListener('input', () => show(Number($('scrub').value)));
  $('continue').addEventListener('click', () => record(state.firstStep + state.run.steps.length));
  $('time-it').addEventListener('click', timeIt);
  document.addEventListener('keydown', (e) => {
    if (e.target === source) return;
    if (e.key === 'ArrowRight') show(state.position + 1);
    if (e.key === 'ArrowLeft') show(state.position - 1);
  });
  state.examples = await api('/api/examples');
  for (const e of state.examples) $('example').append(el('option', {value: e.name}, `${e.name} (${e.machine})`));
  $('example').value = 'print_countdown.vml';
  pickExample();
}

start();
