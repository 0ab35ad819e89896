// How long the playground takes with a large program, in headless chromium: from the text's
// arrival to its views drawn, and for one step of a recorded run. Prints the figures; no
// figure is checked (the machine is shared and noisy). Usage, after `make site` (or with
// `vmlab serve` running, its address in place of the folder):
//   node bench/playground_large.js build-site [lines]
//   node bench/playground_large.js http://127.0.0.1:8080/ [lines]
'use strict';

const {spawn} = require('child_process');
const path = require('path');
const {chromium} = require(path.join(__dirname, '..', 'tests', 'browser', 'node_modules', 'playwright-core'));

// A program of `lines` lines: declarations, arithmetic, output, and conditionals whose bodies
// (running to the end of the program, as every body does) nest the rest.
function program(lines) {
  const out = [];
  const names = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'];
  for (const n of names) out.push(`var ${n}`);
  for (let i = 0; out.length < lines; ++i) {
    const x = names[i % names.length], y = names[(i * 3 + 1) % names.length];
    switch (i % 6) {
      case 0: out.push(`${x} = + ${y} ${i % 97}`); break;
      case 1: out.push(`${x} = - ${x} (+ ${y} 1)`); break;
      case 2: out.push(`printint ${x}`); break;
      case 3: out.push(`if < ${x} ${i * 7}`); break;
      case 4: out.push(`  ${y} = + ${y} ${x}`); break;
      default: out.push(`${x} = == ${y} ${i}`); break;
    }
  }
  return out.join('\n') + '\n';
}

function host(where) {
  if (/^https?:/.test(where)) return Promise.resolve({url: where, stop: () => {}});
  return new Promise((resolve) => {
    const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', where], {stdio: ['ignore', 'pipe', 'ignore']});
    server.stdout.on('data', (chunk) => {
      const m = String(chunk).match(/port (\d+)/);
      if (m) resolve({url: `http://127.0.0.1:${m[1]}/`, stop: () => server.kill()});
    });
  });
}

async function main() {
  const where = process.argv[2] || path.join(__dirname, '..', 'build-site');
  const lines = Number(process.argv[3]) || 3000;
  const {url, stop} = await host(where);
  const browser = await chromium.launch({executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync']});
  const page = await browser.newPage({viewport: {width: 1440, height: 900}});
  await page.goto(url);
  await page.waitForSelector('#program li');
  const text = program(lines);
  // Views: from the text set (as a paste) to the compiled views and the run drawn.
  const views = await page.evaluate((t) => new Promise((resolve) => {
    const s = document.querySelector('#source');
    const started = performance.now();
    s.value = t;
    s.dispatchEvent(new InputEvent('input', {inputType: 'insertFromPaste'}));
    const version = document.body.dataset.version;
    const shown = () => {
      if (document.body.dataset.compiled === version) { requestAnimationFrame(() => resolve(performance.now() - started)); return; }
      setTimeout(shown, 5);
    };
    shown();
  }), text);
  await page.click('#run');
  await page.waitForFunction(() => document.body.dataset.ran === document.body.dataset.version);
  // A step: from the key to the frame after it is drawn, the mean of 20.
  await page.focus('#stepper');
  const step = await page.evaluate(() => new Promise((resolve) => {
    const times = [];
    const once = () => {
      const started = performance.now();
      document.querySelector('#stepper').dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight', bubbles: true}));
      requestAnimationFrame(() => setTimeout(() => {
        times.push(performance.now() - started);
        if (times.length < 20) once(); else resolve(times.reduce((a, b) => a + b, 0) / times.length);
      }, 0));
    };
    once();
  }));
  const keystroke = await page.evaluate(() => new Promise((resolve) => {
    const s = document.querySelector('#source');
    s.focus();
    s.setSelectionRange(5, 5);
    const started = performance.now();
    document.execCommand('insertText', false, ' ');
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - started), 0));
  }));
  console.log(`${lines} lines (${text.length} bytes): views ${views.toFixed(0)} ms, a step ${step.toFixed(1)} ms, a keystroke ${keystroke.toFixed(1)} ms (the text's answer follows later)`);
  await browser.close();
  stop();
}

main().catch((error) => { console.error(error); process.exit(1); });
