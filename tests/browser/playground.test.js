// Browser tests of the playground: drives the page in headless chromium and checks what it
// draws, on either of its two hosts:
//   node playground.test.js [path/to/vmlab]     the page served by `vmlab serve --port 0`
//   node playground.test.js --site build-site   the static site served as plain files
//                                               (python3 -m http.server): no request may
//                                               reach an /api route, the worker answers all
// Screenshots land in tests/browser/screenshots/ (screenshots-site/ for the static site).
'use strict';

const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {chromium} = require('playwright-core');

const root = path.resolve(__dirname, '..', '..');
const siteMode = process.argv[2] === '--site';
const vmlab = siteMode ? null : process.argv[2] || path.join(root, 'build', 'vmlab');
const siteDir = siteMode ? path.resolve(process.argv[3] || path.join(root, 'build-site')) : null;
const shots = path.join(__dirname, siteMode ? 'screenshots-site' : 'screenshots');

function findChromium() {
  for (const candidate of [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    if (candidate && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('chromium not found (set CHROMIUM)');
}

// The static site as any file host serves it: no server of the project's own.
function startFileHost() {
  return new Promise((resolve, reject) => {
    if (!fs.existsSync(path.join(siteDir, 'index.html'))) reject(new Error(`no site in ${siteDir} (make site)`));
    const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', siteDir],
      {stdio: ['ignore', 'pipe', 'pipe']});
    let said = '';
    server.stdout.on('data', (chunk) => {
      said += chunk;
      const match = said.match(/port (\d+)/);
      if (match) resolve({server, url: `http://127.0.0.1:${match[1]}/`});
    });
    server.stderr.on('data', () => {});
    server.on('exit', (code) => reject(new Error(`the file host ended with ${code}: ${said}`)));
  });
}

function startServer() {
  if (siteMode) return startFileHost();
  return new Promise((resolve, reject) => {
    const server = spawn(vmlab, ['serve', '--port', '0'], {stdio: ['ignore', 'ignore', 'pipe']});
    let said = '';
    server.stderr.on('data', (chunk) => {
      said += chunk;
      const match = said.match(/http:\/\/[0-9.]+:(\d+)\//);
      if (match) resolve({server, url: match[0]});
    });
    server.on('exit', (code) => reject(new Error(`vmlab serve ended with ${code}: ${said}`)));
  });
}

const failures = [];
async function check(name, body) {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (error) {
    failures.push(name);
    console.log(`FAIL ${name}: ${error.message}`);
  }
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// Runs in the page: every visible text whose colour reads under 4.5:1 on what lies behind it.
function contrastFailures() {
  const parse = (text) => {
    const m = text.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const [r, g, b, a = 1] = m[1].split(/[,\s/]+/).filter(Boolean).map(Number);
    return [r, g, b, a];
  };
  const over = (top, bottom) => top.slice(0, 3).map((c, i) => c * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const luminance = ([r, g, b]) => {
    const f = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const background = (node) => {
    const layers = [];
    for (let n = node; n && n.nodeType === 1; n = n.parentElement) {
      let fill = null;
      if (n instanceof SVGElement) {
        const rect = n.tagName === 'g' ? n.querySelector(':scope > rect') : null;
        if (rect) fill = parse(getComputedStyle(rect).fill);
      } else {
        fill = parse(getComputedStyle(n).backgroundColor);
      }
      if (fill && fill[3] > 0) { layers.push(fill); if (fill[3] === 1) break; }
    }
    let colour = [255, 255, 255, 1];
    for (const layer of layers.reverse()) colour = over(layer, colour);
    return colour;
  };
  const failures = [];
  for (const node of document.querySelectorAll('body *')) {
    const ownText = [...node.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim() !== '');
    const field = ['INPUT', 'TEXTAREA', 'SELECT'].includes(node.tagName) && node.type !== 'range';
    if (!ownText && !field) continue;
    if (node.closest('[hidden], dialog:not([open])') || node.getClientRects().length === 0) continue;
    const style = getComputedStyle(node);
    if (style.visibility === 'hidden') continue;
    const ink = parse(node instanceof SVGElement ? style.fill : style.color);
    if (!ink || ink[3] === 0) continue;  // the editor's drawn copy: only its marks show
    const back = background(node);
    const fore = over(ink, back);
    const [l1, l2] = [luminance(fore), luminance(back)].sort((a, b) => b - a);
    const ratio = (l1 + 0.05) / (l2 + 0.05);
    if (ratio < 4.5) failures.push(`${node.tagName.toLowerCase()}${node.id ? '#' + node.id : ''}.${node.className.baseVal ?? node.className} "${(node.textContent || node.value || '').trim().slice(0, 20)}" ${ratio.toFixed(2)}:1`);
  }
  return failures;
}

// Runs in the page: elements that reach past the viewport without a box that clips them.
function overflowing() {
  const width = document.documentElement.clientWidth;
  const out = [];
  if (document.documentElement.scrollWidth > width) out.push(`the page scrolls sideways (${document.documentElement.scrollWidth} px)`);
  for (const node of document.querySelectorAll('body *')) {
    if (!node.checkVisibility()) continue;
    const r = node.getBoundingClientRect();
    if (r.width === 0 || (r.right <= width + 1 && r.left >= -1)) continue;
    let clipped = false;
    for (let n = node.parentElement; n && n !== document.body; n = n.parentElement) {
      const style = getComputedStyle(n);
      if (style.overflowX !== 'visible' && n.getBoundingClientRect().right <= width + 1) { clipped = true; break; }
    }
    if (!clipped) out.push(`${node.tagName.toLowerCase()}${node.id ? '#' + node.id : ''} ${Math.round(r.left)}..${Math.round(r.right)}`);
  }
  return out;
}

async function main() {
  fs.mkdirSync(shots, {recursive: true});
  const {server, url} = await startServer();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vmlab-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), args, headless: true, chromiumSandbox: process.getuid?.() !== 0,
    viewport: {width: 1440, height: 900},
  });
  const page = browser.pages()[0] || await browser.newPage();
  const errors = [];
  const missing = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('response', (response) => { if (response.status() >= 400) missing.push(`${response.status()} ${response.url()}`); });
  const asked = [];  // requests to an /api route, which the static site must never make
  browser.on('request', (request) => { if (new URL(request.url()).pathname.startsWith('/api/')) asked.push(request.url()); });
  // Loading an example over the user's own text asks first; the tests say yes.
  page.on('dialog', (dialog) => dialog.accept());
  // As a mouse pick: the menu loads on a choice made without the arrow keys.
  const loadExample = async (name) => {
    await page.locator('#example').dispatchEvent('pointerdown');
    await page.selectOption('#example', name);
    await settled();
  };
  // Every view is of the current text: its check and its run have come back.
  const settled = () => page.waitForFunction(() => {
    const d = document.body.dataset;
    return d.version === d.compiled && d.version === d.ran;
  });
  // A long text on a small, busy machine (two cores in CI) takes the page a while: the wait is
  // for the page to be ready, not a measure of its speed.
  const typeProgram = async (text) => {
    await page.fill('#source', text, {timeout: 120000});
    await page.waitForFunction(() => document.body.dataset.version === document.body.dataset.compiled,
      null, {timeout: 120000});
  };
  try {
    await page.goto(url);
    await page.waitForSelector('#program li');

    await check('an example shows its tree and bytecode', async () => {
      await loadExample('print_countdown.vml');
      await page.waitForSelector('#tree svg g.node');
      const nodes = await page.locator('#tree svg g.node').count();
      expect(nodes > 10, `only ${nodes} tree nodes`);
      const bytecode = await page.locator('#bytecode li .t').allTextContents();
      expect(bytecode.length > 10 && bytecode[0].startsWith('push 5'), `bytecode: ${bytecode.slice(0, 3)}`);
      // The tokens are asked for when their list opens.
      expect(await page.locator('#tokens li').count() === 0, 'tokens drawn while their list is closed');
      await page.click('#tokens-box summary');
      await page.waitForSelector('#tokens li');
      const tokens = await page.locator('#tokens li').count();
      expect(tokens === 16, `${tokens} tokens`);
      await page.click('#tokens-box summary');
    });

    await check('stepping the stack machine draws the stack, the source place and the step in words', async () => {
      for (let i = 0; i < 2; ++i) await page.click('#step');
      const stack = await page.locator('#stack .v').allTextContents();
      expect(JSON.stringify(stack) === '["1","5"]', `stack after two steps: ${stack}`);
      const current = await page.locator('#program li.current .t').textContent();
      expect(current.startsWith('store'), `current instruction: ${current}`);
      expect(await page.locator('#overlay mark.current').count() >= 1, 'no source place marked');
      await page.click('#step');
      const words = await page.locator('#step-words').textContent();
      expect(/store: M\[1\] := 5/.test(words), `step in words: ${words}`);
      const variable = await page.locator('#variables .cell').first().textContent();
      expect(variable === 'n5', `variable cell: ${variable}`);
      await page.click('#back');
      expect((await page.locator('#stack .v').count()) === 2, 'step back did not restore the stack');
      await page.click('#to-end');
      expect((await page.locator('#output').textContent()) === '54321', 'output at the end');
    });

    await check('run to a chosen instruction, with Go or Enter', async () => {
      await page.click('#to-start');
      await page.fill('#target', '14');
      await page.click('#run-to');
      const current = await page.locator('#program li.current').getAttribute('data-index');
      expect(current === '14', `stopped at ${current}`);
      expect((await page.locator('#output').textContent()) === '', 'printed before the printint ran');
      await page.click('#to-start');
      await page.focus('#target');
      await page.keyboard.press('Enter');
      expect((await page.locator('#program li.current').getAttribute('data-index')) === '14', 'Enter in the box did not go');
      await page.keyboard.press('ArrowUp');  // changes the box, not the step
      expect((await page.locator('#program li.current').getAttribute('data-index')) === '14', 'an arrow in the box stepped');
    });

    await check('a breakpoint set in the gutter stops the run on its line, each time round', async () => {
      await page.click('#to-start');
      await page.click('#gutter span[data-line="4"]');
      expect(await page.locator('#gutter span.break').count() === 1, 'no breakpoint drawn');
      await page.click('#to-break');
      const first = await page.locator('#program li.current .pos').textContent();
      expect(first.startsWith('4:'), `stopped at ${first}`);
      const step = await page.locator('#scrub').inputValue();
      await page.focus('#stepper');
      await page.keyboard.press('b');
      expect((await page.locator('#scrub').inputValue()) !== step, 'B did not go on to the next time round');
      expect((await page.locator('#program li.current .pos').textContent()).startsWith('4:'), 'the second stop is not on line 4');
      await page.click('#gutter span[data-line="4"]');
      expect(await page.locator('#gutter span.break').count() === 0, 'a second click does not clear it');
    });

    await check('arrows step only while the stepper has focus; Esc then Tab leaves the editor', async () => {
      await page.click('#to-start');
      await page.focus('#stepper');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      expect((await page.locator('#scrub').inputValue()) === '2', 'two arrows did not make two steps');
      await page.focus('#scrub');
      await page.keyboard.press('ArrowRight');
      expect((await page.locator('#scrub').inputValue()) === '3', 'an arrow on the slider moved more than one step');
      await page.keyboard.press('End');
      expect(await page.locator('#step').isDisabled(), 'End did not go to the end');
      await page.focus('#stepper');
      await page.keyboard.press('Home');
      expect((await page.locator('#scrub').inputValue()) === '0', 'Home did not go to the start');
      await page.keyboard.press('ArrowDown');  // past `n = 5` to the loop's condition
      const place = await page.locator('#program li.current .pos').textContent();
      expect(place.startsWith('3:'), `a statement step stopped at ${place}`);
      await page.keyboard.press('?');
      expect(await page.locator('#keys').evaluate((d) => d.open), '? does not list the keys');
      await page.keyboard.press('Escape');
      const at = await page.locator('#scrub').inputValue();
      await page.focus('#source');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowLeft');
      expect((await page.locator('#scrub').inputValue()) === at, 'an arrow in the editor stepped');
      const before = await page.inputValue('#source');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Tab');
      expect((await page.evaluate(() => document.activeElement.id)) !== 'source', 'Esc, Tab stayed in the editor');
      expect((await page.inputValue('#source')) === before, 'Esc, Tab changed the text');
    });

    await check('an edit makes the run stale and switching machines resets the stepper', async () => {
      await loadExample('print_countdown.vml');
      await page.click('#step');
      await page.click('#step');
      await page.focus('#source');
      await page.keyboard.press('End');
      await page.keyboard.type(' ');
      const info = await page.locator('#step-info').textContent();
      expect(/changed since this run/.test(info), `step info after an edit: ${info}`);
      expect(await page.locator('#step').isDisabled() && await page.locator('#scrub').isDisabled(), 'Step stays enabled on an old run');
      expect((await page.locator('#overlay mark.current').count()) === 0, 'the current mark stays on the new text');
      expect((await page.locator('#example').inputValue()) === '', 'the menu keeps the example name after an edit');
      await loadExample('sum.si');
      await loadExample('print_countdown.sm');
      const status = await page.locator('#run-status').textContent();
      expect(/^stack machine/.test(status), `status after switching: ${status}`);
      expect((await page.locator('#registers .cell .name').allTextContents()).every((n) => !/^r\d/.test(n)), 'byte-sized registers stay');
    });

    await check('an error is marked at its line and column, with its notes', async () => {
      await page.selectOption('#machine', 'stack/source');
      await typeProgram('var n\nn = 5\nprintint + n\n');
      const text = await page.locator('#diagnostics li.error').textContent();
      expect(text.startsWith('4:1: error'), `diagnostic: ${text}`);
      await typeProgram('var n\nn = 5 $\n');
      const mark = page.locator('#overlay mark.error').first();
      expect((await mark.getAttribute('data-line')) === '2' && (await mark.getAttribute('data-column')) === '7', 'mark misplaced');
      expect((await page.locator('#gutter span.bad').textContent()) === '2', 'gutter does not mark line 2');
      await typeProgram('var n\nn = 5\nprnitint n\n');
      const note = page.locator('#diagnostics .note').first();
      const said = await note.textContent();
      expect(/did you mean 'printint'/.test(said), `note: ${said}`);
      await note.click();
      expect((await page.locator('#cursor-place').textContent()).startsWith('3:'), 'a click on the note did not go to its place');
    });

    await check('every format is checked as you type', async () => {
      await page.selectOption('#machine', 'register');
      await typeProgram('frobnicate 1 2\n');
      expect(await page.locator('#diagnostics li.error').count() === 1, 'a bad register-machine line is not reported');
      expect(await page.locator('#overlay mark.error').count() >= 1, 'and not marked');
    });

    await check('a fault is marked red in the program list and the source, and explained', async () => {
      await loadExample('underflow.sm');
      await page.click('#to-end');
      expect(await page.locator('#program li.fault').count() === 1, 'no faulting instruction marked');
      expect(await page.locator('#overlay mark.fault').count() >= 1, 'no source place marked');
      const fault = await page.locator('#diagnostics li.fault').textContent();
      expect(/STACK_POP_FROM_EMPTY: 'add' at instruction \d+ needs 2 values but the stack holds none/.test(fault), `explanation: ${fault}`);
      expect(await page.locator('#diagnostics li.ok').count() === 0, '"no problems" stays');
      const color = await page.locator('#program li.fault').evaluate((li) => getComputedStyle(li).backgroundColor);
      expect(color === 'rgb(179, 38, 30)', `fault colour ${color}`);
    });

    await check('→ on the focused Example menu does not replace the program', async () => {
      await typeProgram('printint 7\n');
      await page.focus('#example');
      for (const key of ['ArrowRight', 'ArrowDown', 'ArrowDown']) await page.keyboard.press(key);
      await page.waitForTimeout(300);
      expect((await page.inputValue('#source')) === 'printint 7\n', 'an arrow loaded an example');
    });

    await check('every tree node has a span, and a click on one selects its source', async () => {
      await loadExample('nested_loops.vml');
      // Folds open with a click, until every node shows.
      for (let i = 0; i < 10 && await page.locator('#tree g.node.folded').count(); ++i) {
        const fold = await page.locator('#tree g.node.folded').first().boundingBox();
        await page.mouse.click(fold.x + fold.width / 2, fold.y + fold.height / 2);
      }
      const spans = await page.locator('#tree g.node').evaluateAll((nodes) => nodes.map((n) => n.dataset.span));
      expect(spans.length === 44 && spans.every((s) => /^\d+:\d+-\d+:\d+$/.test(s)), `spans: ${spans.slice(0, 5)}`);
      await page.click('#tree-fit');
      const node = page.locator('#tree g.node', {hasText: 'printint'});
      const tree = await page.locator('#tree').boundingBox();
      for (let i = 0; i < 6; ++i) {
        const at = await node.boundingBox();
        if (at.x >= tree.x && at.x + at.width <= tree.x + tree.width && at.y + at.height <= tree.y + tree.height) break;
        await page.click('#tree-out');
      }
      const box = await node.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      const picked = page.locator('#overlay mark.picked').first();
      expect((await picked.getAttribute('data-line')) === '7' && (await picked.getAttribute('data-column')) === '5', 'the click did not select line 7');
      const band = await page.locator('#bytecode li.band').count();
      expect(band > 0, 'the statement under the caret has no band in the bytecode');
      expect(await page.locator('#tree g.node.band').count() > 1, 'no band in the tree');
    });

    await check("the memory machine's program is numbered by address", async () => {
      await loadExample('multiply.mem');
      const numbers = await page.locator('#program li .n').allTextContents();
      expect(numbers.slice(0, 4).join(' ') === '0 4 8 11', `numbers: ${numbers.slice(0, 6)}`);
    });

    const machines = [
      ['countdown.reg', 'register', async () => {
        const regs = await page.locator('#registers .cell').allTextContents();
        expect(regs[0] === 'reg_a0', `registers: ${regs}`);
        expect(JSON.stringify(await page.locator('#stack .v').allTextContents()) === '["1","2","3","4","5"]', 'stack');
      }],
      ['multiply.reg', 'inlined', async () => {
        const regs = await page.locator('#registers .cell').allTextContents();
        expect(regs[2] === 'reg_c42', `registers: ${regs}`);
        expect((await page.locator('#memory .cell').first().textContent()) === '[0]42', 'memory[0]');
      }],
      ['sum.si', 'bytesized', async () => {
        const regs = await page.locator('#registers .cell').allTextContents();
        expect(regs[0] === 'r155' && regs[4] === 'test0', `registers: ${regs}`);
      }],
      ['multiply.mem', 'memory', async () => {
        const cells = await page.locator('#memory .cell').allTextContents();
        expect(cells[14] === '[14]42', `cell 14: ${cells[14]}`);
      }],
    ];
    for (const [example, machine, verify] of machines) {
      await check(`the ${machine} machine runs ${example}`, async () => {
        await loadExample(example);
        if (machine === 'inlined') {
          await page.selectOption('#machine', 'inlined');
          await page.click('#run');
          await settled();
        }
        await page.click('#step');
        expect((await page.locator('#program li.current').count()) === 1, 'no current instruction');
        await page.click('#to-end');
        await verify();
        expect(/halted/.test(await page.locator('#step-info').textContent()), 'did not halt');
      });
    }

    // Every program of examples/, on whichever host: it compiles (those of examples/errors/ show
    // their one error), its run is recorded, it steps and runs to its end, and a stack-machine program that ends normally prints what the
    // command line prints (its expected output beside it in examples/).
    await check('every example compiles, runs and steps to its end', async () => {
      const names = await page.locator('#example option').evaluateAll(
        (options) => options.map((option) => option.value).filter((value) => value !== ''));
      expect(names.length >= 10, `only ${names.length} examples in the menu`);
      for (const name of names) {
        await loadExample(name);
        const errors = await page.locator('#diagnostics li.error').count();
        if (name.startsWith('errors/')) {  // the programs that show the messages
          expect(errors === 1, `${name}: ${errors} errors listed, not one`);
          continue;
        }
        expect(errors === 0, `${name} does not compile`);
        await page.click('#step');
        expect((await page.locator('#program li.current').count()) === 1, `${name}: no current instruction after a step`);
        await page.click('#to-end');
        const info = await page.locator('#step-info').textContent();
        expect(info.trim() !== '', `${name}: no words after its run`);
        const stack = /\.(vml|sm)$/.test(name);
        const base = path.join(root, 'examples', stack ? name.replace(/\.(vml|sm)$/, '') : name);
        const ended = !fs.existsSync(`${base}.status`) && !fs.existsSync(`${base}.args`);
        if (stack && ended && fs.existsSync(`${base}.out`)) {
          const printed = await page.locator('#output').textContent();
          const expected = fs.readFileSync(`${base}.out`, 'utf8');
          expect(printed.trim() === expected.trim(), `${name} printed ${JSON.stringify(printed)}, not ${JSON.stringify(expected)}`);
        }
      }
    });

    await check('a share link restores the program, the machine and the options', async () => {
      await loadExample('countdown.reg');
      await page.fill('#limit', '77');
      await page.dispatchEvent('#limit', 'change');
      await typeProgram('r_push 1\nr_push 2\n');
      await page.waitForTimeout(400);
      const link = page.url();
      const other = await browser.newPage();
      await other.goto(link);
      await other.waitForFunction(() => document.querySelector('#source').value !== '');
      expect((await other.inputValue('#source')) === 'r_push 1\nr_push 2\n', 'program not restored');
      expect((await other.inputValue('#machine')) === 'register', 'machine not restored');
      expect((await other.inputValue('#limit')) === '77', 'step limit not restored');
      // Without the fragment, the browser's storage keeps the program across a reload.
      await other.goto(url);
      await other.waitForFunction(() => document.querySelector('#source').value !== '');
      expect((await other.inputValue('#source')) === 'r_push 1\nr_push 2\n', 'program lost on reload');
      await other.close();
    });

    await check('a step limit stops the run', async () => {
      await loadExample('step_limit.vml');
      expect((await page.inputValue('#limit')) === '100', "the example's step limit is not taken");
      await page.click('#to-end');
      expect(/step limit after 100 steps/.test(await page.locator('#step-info').textContent()), 'did not stop at 100 steps');
    });

    await check('a long run stops at the trace cap and continues', async () => {
      await page.selectOption('#machine', 'stack/source');
      await page.fill('#limit', '');
      await page.dispatchEvent('#limit', 'change');
      await typeProgram('var n\nn = 100000\nwhile < 0 n\n  n = - n 1\n');
      await page.click('#run');
      await page.waitForSelector('#continue:not([hidden])');
      await page.click('#continue');
      await page.waitForFunction(() => /step 10000 of 20000/.test(document.querySelector('#step-info').textContent));
    });

    await check('the engines are timed apart from translation, and an edit clears the times', async () => {
      await page.click('#time-it');
      await page.waitForSelector('#timing .bar.fast');
      const said = await page.locator('#timing').textContent();
      expect(/instructions on each engine/.test(said) && /translation/.test(said), `timing: ${said}`);
      await page.focus('#source');
      await page.keyboard.type(' ');
      expect((await page.locator('#timing').textContent()) === '', 'times stay after an edit');
      // Stopped by a limit: at the step limit the faster engines keep it and are timed to it;
      // at the time limit they do not run. A built native tier is not called "not built".
      await typeProgram('var n\nwhile < n 1\n  n = 0\n');
      await page.click('#time-it');
      await page.waitForSelector('#timing .bar-row');
      const stopped = await page.locator('#timing').textContent();
      const built = await page.evaluate(() => api('/api/time', {source: 'printint 1'}).then((t) => t.native_available));
      expect(/not run \(time-limit\)/.test(stopped) || /where the step limit stopped it/.test(stopped),
        `timing after a limit: ${stopped}`);
      expect(/not built/.test(stopped) === !built, `native row: ${stopped}`);
    });

    await check('a syntax error is listed once after Run, and the stepper drops its text once it is fixed', async () => {
      await page.selectOption('#machine', 'stack/source');
      await typeProgram('var n\nn = 5 $\n');
      await page.click('#run');
      await settled();
      const listed = await page.locator('#diagnostics li.error').allTextContents();
      expect(listed.length === 1, `listed: ${JSON.stringify(listed)}`);
      expect(/error/.test(await page.locator('#step-info').textContent()), 'the stepper does not say why it has no run');
      await typeProgram('var n\nn = 5\n');
      const info = await page.locator('#step-info').textContent();
      expect(!/error|\$/.test(info), `the stepper keeps the old error: ${info}`);
    });

    await check('breakpoints: set from the keyboard, refused on a line without code, kept with the step by a link and a reload', async () => {
      await loadExample('print_countdown.vml');
      const caretOn = (line) => page.evaluate((l) => {
        const s = document.querySelector('#source');
        const at = s.value.split('\n').slice(0, l - 1).join('\n').length + (l > 1 ? 1 : 0);
        s.focus(); s.setSelectionRange(at, at); s.dispatchEvent(new Event('click'));
      }, line);
      await caretOn(4);
      await page.keyboard.press('F9');
      expect(JSON.stringify(await page.locator('#gutter span.break').allTextContents()) === '["4"]', 'F9 set no breakpoint on line 4');
      await caretOn(1);  // `var n` makes no instruction
      await page.keyboard.press('Control+b');
      expect(await page.locator('#gutter span.break').count() === 1, 'a breakpoint was set on a line without code');
      const refused = await page.locator('#break-said').textContent();
      expect(/no breakpoint on line 1/.test(refused), `refusal: ${refused}`);
      for (let i = 0; i < 5; ++i) await page.click('#step');
      await page.waitForFunction(() => /breaks=4/.test(location.hash) && /step=5/.test(location.hash));
      const link = page.url();
      const other = await browser.newPage();
      await other.goto(link);
      await other.waitForSelector('#program li.current');
      expect(JSON.stringify(await other.locator('#gutter span.break').allTextContents()) === '["4"]', 'the link lost the breakpoint');
      expect((await other.locator('#scrub').inputValue()) === '5', `the link did not hold the step: ${await other.locator('#scrub').inputValue()}`);
      await other.goto(url);
      await other.waitForSelector('#program li');
      expect(await other.locator('#gutter span.break').count() === 1, 'a reload lost the breakpoint');
      await other.close();
      await caretOn(4);
      await page.keyboard.press('F9');
      expect(await page.locator('#gutter span.break').count() === 0, 'F9 did not clear it');
    });

    await check('the code-size control makes the program and the code lists larger, and is kept', async () => {
      const sizeOf = (selector) => page.locator(selector).first().evaluate((n) => parseFloat(getComputedStyle(n).fontSize));
      const before = [await sizeOf('#source'), await sizeOf('#bytecode li')];
      await page.selectOption('#code-size', '21');
      const after = [await sizeOf('#source'), await sizeOf('#bytecode li')];
      expect(after[0] === 21 && after[1] > before[1], `sizes ${before} -> ${after}`);
      const other = await browser.newPage();
      await other.goto(url);
      await other.waitForSelector('#program li');
      expect((await other.locator('#source').evaluate((n) => parseFloat(getComputedStyle(n).fontSize))) === 21, 'the size was not kept');
      await other.close();
      await page.selectOption('#code-size', '14');
    });

    await check('the tree never overlaps, reads at Fit, and folds what would not read (a click opens a fold)', async () => {
      // Boxes of the drawn nodes on screen; any two that meet are a fault.
      const overlaps = () => page.evaluate(() => {
        const boxes = [...document.querySelectorAll('#tree g.node rect')].map((r) => r.getBoundingClientRect());
        const hits = [];
        boxes.sort((a, b) => a.top - b.top || a.left - b.left);
        for (let i = 0; i < boxes.length; ++i) {
          for (let j = i + 1; j < boxes.length && boxes[j].top < boxes[i].bottom - 0.5; ++j) {
            if (boxes[j].left < boxes[i].right - 0.5 && boxes[i].left < boxes[j].right - 0.5) hits.push(`${Math.round(boxes[i].left)},${Math.round(boxes[i].top)}`);
          }
        }
        return hits;
      });
      const smallestText = () => page.evaluate(() => Math.min(...[...document.querySelectorAll('#tree g.node text')].map((t) => t.getBoundingClientRect().height)));
      const deep = 'var a\na = 0\n' + Array.from({length: 30}, (_, i) => `${'  '.repeat(i)}if < a ${i + 1}\n${'  '.repeat(i)}  printint + a (- ${i} 1)\n`).join('');
      for (const [name, text] of [['print_countdown.vml'], ['nested_loops.vml'], ['thirty nested ifs', deep]]) {
        if (text) { await page.selectOption('#machine', 'stack/source'); await typeProgram(text); } else await loadExample(name);
        await page.waitForSelector('#tree g.node');
        await page.click('#tree-fit');
        const hits = await overlaps();
        expect(hits.length === 0, `${name}: boxes overlap at ${hits.slice(0, 4).join(' ')}`);
        const px = await smallestText();
        expect(px >= 9, `${name}: the tree's text is ${px.toFixed(1)} px high at Fit`);
        const box = await page.locator('#tree').boundingBox();
        const nodes = await page.locator('#tree g.node rect').evaluateAll((rects) => rects.map((r) => r.getBoundingClientRect()).map((r) => [r.left, r.right]));
        if (name === 'nested_loops.vml') {
          expect(nodes.every(([l, r]) => l >= box.x - 1 && r <= box.x + box.width + 1), `${name} does not show whole at Fit`);
        }
      }
      const folded = page.locator('#tree g.node.folded').first();
      expect(await folded.count() === 1, 'thirty nested ifs: nothing is folded');
      const before = await page.locator('#tree g.node').count();
      const at = await folded.boundingBox();
      await page.mouse.click(at.x + at.width / 2, at.y + at.height / 2);
      expect(await page.locator('#tree g.node').count() > before, 'a click on a folded node did not open it');
      expect((await overlaps()).length === 0, 'an opened fold overlaps');
    });

    await check('every listed instruction says what it does, on hover and from the keyboard, from its machine\'s table', async () => {
      for (const [example, machine, mnemonic, words] of [
        ['print_countdown.vml', 'stack', 'jumpleq', /0 or negative/],
        ['countdown.reg', 'register', 'r_jumpgz', /not 0/],
        ['sum.si', 'bytesized', 'jumpgz', /test_result is not 0/],
      ]) {
        await loadExample(example);
        const item = page.locator('#program li', {has: page.locator('.t', {hasText: new RegExp(`^${mnemonic}\\b`)})}).first();
        await item.hover();
        const said = await page.locator('#explain').textContent();
        expect(await page.locator('#explain').isVisible() && said.startsWith(mnemonic) && words.test(said), `${machine} ${mnemonic}: ${said}`);
      }
      await loadExample('print_countdown.vml');
      await page.focus('#bytecode');
      await page.keyboard.press('ArrowDown');
      const chosen = await page.locator('#bytecode li.active .t').textContent();
      const said = await page.locator('#explain').textContent();
      expect(said.startsWith(chosen.split(' ')[0]), `keyboard: ${chosen} explained as ${said}`);
      expect((await page.locator('#bytecode').getAttribute('aria-activedescendant')) !== null, 'the list does not tell which row is chosen');
    });

    await check('a 3,000-line program: every view drawn in proportion to what shows, and stepped', async () => {
      const names = ['a', 'b', 'c', 'd'];
      const lines = names.map((n) => `var ${n}`);
      for (let i = 0; lines.length < 3000; ++i) lines.push([`${names[i % 4]} = + ${names[(i + 1) % 4]} 1`, `printint ${names[i % 4]}`][i % 2]);
      await page.selectOption('#machine', 'stack/source');
      await typeProgram(lines.join('\n') + '\n');
      await page.click('#run');
      await settled();
      const drawn = await page.evaluate(() => ({
        bytecode: document.querySelectorAll('#bytecode li').length, program: document.querySelectorAll('#program li').length,
        gutter: document.querySelectorAll('#gutter span').length, marks: document.querySelectorAll('#overlay mark').length,
        rows: state.compilation.bytecode.length}));
      expect(drawn.rows > 8000, `only ${drawn.rows} instructions`);
      expect(drawn.bytecode < 300 && drawn.program < 300 && drawn.gutter < 300, `rows drawn: ${JSON.stringify(drawn)}`);
      // The last rows show when scrolled to, numbered as they are.
      await page.locator('#bytecode').evaluate((list) => { list.scrollTop = list.scrollHeight; });
      await page.waitForFunction((n) => [...document.querySelectorAll('#bytecode li .n')].some((e) => e.textContent === String(n - 1)), drawn.rows);
      await page.click('#to-end');
      const current = await page.locator('#program li.current').count() + await page.locator('#program li.fault').count();
      const info = await page.locator('#step-info').textContent();
      expect(current === 1 || /trace is full|step limit/.test(info), `at the end: ${info}`);
      await page.click('#to-start');
      await page.click('#step');
      expect((await page.locator('#program li.current').getAttribute('data-index')) === '1', 'a step did not move the current row');
      // The editor's last line shows its number when scrolled to.
      await page.locator('#source').evaluate((s) => { s.scrollTop = s.scrollHeight; s.dispatchEvent(new Event('scroll')); });
      await page.waitForSelector('#gutter span[data-line="3000"]');
    });

    await check('the native tier pane shows its IR and machine code banded with the caret\'s statement, or says there is none', async () => {
      await loadExample('print_countdown.vml');
      const nativeShown = () => page.waitForFunction(() => document.body.dataset.native === document.body.dataset.version);
      expect(await page.locator('#native-toggle').getAttribute('aria-expanded') === 'false', 'the pane starts open');
      await page.focus('#native-toggle');
      await page.keyboard.press('Enter');
      await nativeShown();
      const message = await page.locator('#native-message').textContent();
      const listed = await page.locator('#native-body').isVisible();
      if (siteMode || !listed) {
        expect(!listed && /no native tier/.test(message), `the pane lists code where there is no native tier: ${message}`);
        if (siteMode) expect(/vmlab serve/.test(message), `the site does not say where the native tier is: ${message}`);
        return;
      }
      const ir = await page.locator('#native-ir li .t').allTextContents();
      const code = await page.locator('#native-code li .t').allTextContents();
      expect(ir.some((t) => /^b\d+:/.test(t)) && ir.some((t) => /print v\d+/.test(t)), `IR: ${ir.slice(0, 6)}`);
      expect(code.length > 10 && code[0].startsWith('push'), `machine code: ${code.slice(0, 3)}`);
      // The caret on `printint n` (line 4): its rows banded in both lists, and only its rows.
      await page.evaluate(() => { const s = document.querySelector('#source'); s.focus(); s.setSelectionRange(27, 27); s.dispatchEvent(new Event('click')); });
      for (const id of ['#native-ir', '#native-code']) {
        const places = await page.locator(`${id} li.band .pos`).allTextContents();
        expect(places.length > 0 && places.every((p) => p.startsWith('4:')), `${id} band: ${places}`);
      }
      // A row chosen from the keyboard says what it stands for; Enter takes the caret there.
      await page.focus('#native-code');
      for (let i = 0; i < 14; ++i) await page.keyboard.press('ArrowDown');
      const said = await page.locator('#explain').textContent();
      expect(/bytes [0-9a-f]{2}/.test(said) && /bytecode @\d+|prologue/.test(said), `explained: ${said}`);
      await page.evaluate(() => { const s = document.querySelector('#source'); s.setSelectionRange(0, 0); });
      await page.focus('#native-ir');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      const caret = await page.locator('#cursor-place').textContent();
      const row = await page.locator('#native-ir li.active .pos').textContent();
      expect(row === '' || caret === row, `Enter on a row at ${row} put the caret at ${caret}`);
      // An edit asks again; a program that does not compile says so instead of old code.
      await typeProgram('var n\nn = 5\nprintint (');
      await nativeShown();
      expect(await page.locator('#native-body').isHidden(), 'a broken program still lists code');
      expect(/does not compile/.test(await page.locator('#native-message').textContent()), 'no word on the broken program');
      await loadExample('nested_loops.vml');
      await nativeShown();
      expect(await page.locator('#native-code li').count() > 10, 'the pane did not come back after the fix');
      // Left open: the audits and the screenshots below see it.
    });

    await check('axe finds nothing to fault in the page, stepping, faulted, and with its dialogs open', async () => {
      const audit = async (what) => {
        if (!await page.evaluate(() => typeof axe !== 'undefined')) await page.addScriptTag({path: require.resolve('axe-core/axe.min.js')});
        const found = await page.evaluate(() => axe.run(document).then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`)));
        expect(found.length === 0, `${what}: ${found.join('; ')}`);
      };
      await loadExample('nested_loops.vml');
      await page.click('#step');
      await page.hover('#bytecode li >> nth=2');
      await audit('a source program stepped');
      await loadExample('underflow.sm');
      await page.click('#to-end');
      await audit('a faulted run');
      await loadExample('countdown.reg');
      await page.focus('#stepper');
      await page.keyboard.press('l');
      expect(await page.locator('#card').evaluate((d) => d.open), 'L does not open the language card');
      const card = await page.locator('#card').textContent();
      expect(/prefix notation/.test(card) && /runs the rest of the program/.test(card) && /r_jumpgz/.test(card), 'the card lacks the language or the machine\'s instructions');
      await audit('the language card');
      await page.keyboard.press('Escape');
      await page.click('#help');
      await audit('the keys');
      await page.keyboard.press('Escape');
    });

    await check('the memory is as large as the page asks, and a fault past it says so in the command line\'s words', async () => {
      await page.selectOption('#machine', 'stack/listing');
      await page.selectOption('#memory-size', '65536');
      await typeProgram('push 70000\nload\n');
      await page.click('#run');
      await settled();
      await page.click('#to-end');
      const fault = await page.locator('#diagnostics li.fault').textContent();
      expect(/reads address 70000, outside the memory's 0 to 65535/.test(fault), `fault: ${fault}`);
      await page.selectOption('#memory-size', '1048576');
      await page.click('#run');
      await settled();
      await page.click('#to-end');
      expect(await page.locator('#diagnostics li.fault').count() === 0, 'a run in a memory large enough faulted');
    });

    await check('a long run on the engines leaves the page free to edit while it goes on', async () => {
      await page.selectOption('#machine', 'stack/source');
      await typeProgram('var n\nn = 0\nwhile < n 1\n  n = 0\n');
      await page.click('#time-it');
      await page.focus('#source');
      await page.keyboard.press('Control+End');
      const answered = await page.evaluate(() => ({place: document.querySelector('#cursor-place').textContent,
        timing: document.querySelector('#timing').textContent}));
      expect(answered.place === '5:1' && /timing/.test(answered.timing), `while timing: ${JSON.stringify(answered)}`);
      await page.waitForSelector('#timing .bar-row', {timeout: 20000});
    });

    await check('a step redraws only the views it changed', async () => {
      await loadExample('print_countdown.vml');
      await page.click('#step');  // push 5: the stack changes, the memory and the tree do not
      const changed = await page.evaluate(() => new Promise((resolve) => {
        const ids = ['stack', 'memory', 'variables', 'tree', 'labelled', 'overlay'];
        const seen = Object.fromEntries(ids.map((id) => [id, 0]));
        const observers = ids.map((id) => {
          const o = new MutationObserver((records) => { seen[id] += records.length; });
          o.observe(document.getElementById(id), {childList: true, subtree: true, attributes: true, characterData: true});
          return o;
        });
        document.querySelector('#step').click();
        requestAnimationFrame(() => setTimeout(() => { observers.forEach((o) => o.disconnect()); resolve(seen); }, 50));
      }));
      expect(changed.stack > 0, `the stack was not redrawn: ${JSON.stringify(changed)}`);
      expect(changed.memory === 0 && changed.variables === 0 && changed.tree === 0, `unchanged views redrawn: ${JSON.stringify(changed)}`);
    });

    await check('a request the answers refuse comes back as its error in words (the worker\'s module goes on)', async () => {
      const before = missing.length;  // the refusals below are asked for on purpose
      const said = await page.evaluate(async () => {
        const out = [];
        for (const [route, body] of [['/api/run', {machine: 'nope', text: ''}], ['/api/run', {machine: 'stack'}], ['/api/nothing', {}]]) {
          try { await api(route, body); out.push('answered'); } catch (error) { out.push(error.message); }
        }
        out.push((await api('/api/run', {machine: 'stack', text: 'printint 7'})).output);
        return out;
      });
      expect(/unknown machine 'nope'/.test(said[0]) && /"text" must be a string/.test(said[1]) && /no such route/.test(said[2]) && said[3] === '7',
        `answers: ${JSON.stringify(said)}`);
      missing.length = before;
    });

    await check('text colours read at 4.5:1 or more', async () => {
      await loadExample('nested_loops.vml');
      await page.click('#step');
      await page.click('#time-it');
      await page.waitForSelector('#timing .bar.fast');
      await typeProgram(await page.inputValue('#source') + 'printint + x 1\n');  // a warning shows
      await page.click('#run');
      await settled();
      const low = await page.evaluate(contrastFailures);
      expect(low.length === 0, low.slice(0, 8).join('; '));
    });

    await check('the page asked for nothing it does not have (a favicon among them)', async () => {
      expect(missing.length === 0, missing.join('; '));
    });

    if (siteMode) {
      await check('the static site asked no server: the worker answered every request', async () => {
        expect(asked.length === 0, `asked: ${asked.slice(0, 4).join(', ')}`);
      });
    }

    await check('the page raised no script error', async () => {
      expect(errors.length === 0, errors.join('; '));
    });

    // Screenshots of the page as a class sees it: a program being stepped, the caret in it.
    await loadExample('underflow.sm');
    await page.click('#to-end');
    await page.screenshot({path: path.join(shots, 'fault.png')});
    await loadExample('countdown.reg');
    await page.click('#step');
    await page.screenshot({path: path.join(shots, 'register.png')});
    await loadExample('nested_loops.vml');
    await page.click('#time-it');
    await page.waitForSelector('#timing .bar.fast');
    await page.fill('#target', '33');
    await page.click('#run-to');
    await page.click('#step');
    // The caret on the printint of line 7: its band in every view.
    await page.evaluate(() => { const s = document.querySelector('#source'); s.focus(); s.setSelectionRange(56, 56); s.dispatchEvent(new Event('click')); });
    await page.screenshot({path: path.join(shots, 'playground.png')});
    for (const [width, height] of [[1920, 1080], [1366, 768]]) {
      await page.setViewportSize({width, height});
      await page.waitForTimeout(300);
      await check(`nothing overlaps the page's edge at ${width}x${height}`, async () => {
        const wide = await page.evaluate(overflowing);
        expect(wide.length === 0, wide.slice(0, 8).join('; '));
      });
      await page.screenshot({path: path.join(shots, `playground-${width}x${height}.png`)});
    }
    await page.setViewportSize({width: 1440, height: 900});

    await page.setViewportSize({width: 390, height: 844});
    await check('nothing is wider than a 390 px phone screen', async () => {
      await page.click('#tokens-box summary');
      await page.waitForTimeout(200);
      const wide = await page.evaluate(overflowing);
      expect(wide.length === 0, wide.slice(0, 8).join('; '));
    });
    await page.click('#tokens-box summary');
    await page.locator('#stepper').evaluate((node) => window.scrollTo(0, node.getBoundingClientRect().top + window.scrollY - 8));
    await page.waitForTimeout(300);
    await page.screenshot({path: path.join(shots, 'playground-phone.png')});
    await page.screenshot({path: path.join(shots, 'playground-phone-full.png'), fullPage: true});
  } finally {
    await browser.close();
    server.kill();
    fs.rmSync(profile, {recursive: true, force: true});
  }
  if (failures.length) {
    console.log(`${failures.length} browser test(s) failed`);
    process.exit(1);
  }
  console.log('all browser tests passed');
}

main().catch((error) => { console.error(error); process.exit(1); });
