// Browser tests of the playground: starts `vmlab serve --port 0`, drives the page in headless
// chromium and checks what it draws. Usage: node playground.test.js [path/to/vmlab]
// Screenshots land in tests/browser/screenshots/.
'use strict';

const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {chromium} = require('playwright-core');

const root = path.resolve(__dirname, '..', '..');
const vmlab = process.argv[2] || path.join(root, 'build', 'vmlab');
const shots = path.join(__dirname, 'screenshots');

function findChromium() {
  for (const candidate of [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    if (candidate && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('chromium not found (set CHROMIUM)');
}

function startServer() {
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

async function main() {
  fs.mkdirSync(shots, {recursive: true});
  const {server, url} = await startServer();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vmlab-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), args, headless: true, chromiumSandbox: process.getuid?.() !== 0,
    viewport: {width: 1440, height: 1200},
  });
  const page = browser.pages()[0] || await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  try {
    await page.goto(url);

    await check('an example shows its tree and bytecode', async () => {
      await page.selectOption('#example', 'print_countdown.vml');
      await page.waitForSelector('#tree svg g.node');
      const nodes = await page.locator('#tree svg g.node').count();
      expect(nodes > 10, `only ${nodes} tree nodes`);
      const bytecode = await page.locator('#bytecode li').allTextContents();
      expect(bytecode.length > 10 && bytecode[0].startsWith('push 5'), `bytecode: ${bytecode.slice(0, 3)}`);
      const tokens = await page.locator('#tokens li').count();
      expect(tokens === 16, `${tokens} tokens`);
    });

    await check('stepping the stack machine draws the stack and the source place', async () => {
      await page.waitForSelector('#program li');
      for (let i = 0; i < 2; ++i) await page.click('#step');
      const stack = await page.locator('#stack .v').allTextContents();
      expect(JSON.stringify(stack) === '["1","5"]', `stack after two steps: ${stack}`);
      const current = await page.locator('#program li.current').textContent();
      expect(current.startsWith('store'), `current instruction: ${current}`);
      expect(await page.locator('#overlay mark.current').count() === 1, 'no source place marked');
      await page.click('#step');
      const variable = await page.locator('#variables .cell').first().textContent();
      expect(variable === 'n5', `variable cell: ${variable}`);
      await page.click('#back');
      expect((await page.locator('#stack .v').count()) === 2, 'step back did not restore the stack');
      await page.click('#to-end');
      expect((await page.locator('#output').textContent()) === '54321', 'output at the end');
      await page.screenshot({path: path.join(shots, 'stack-machine.png'), fullPage: true});
    });

    await check('run to a chosen instruction', async () => {
      await page.click('#run');
      await page.fill('#target', '14');
      await page.click('#run-to');
      const current = await page.locator('#program li.current').getAttribute('data-index');
      expect(current === '14', `stopped at ${current}`);
      expect((await page.locator('#output').textContent()) === '', 'printed before the printint ran');
    });

    await check('an error is marked at its line and column', async () => {
      await page.fill('#source', 'var n\nn = 5\nprintint + n\n');
      await page.waitForSelector('#diagnostics li.error');
      const text = await page.locator('#diagnostics li.error').textContent();
      expect(text.startsWith('4:1: error'), `diagnostic: ${text}`);
      await page.fill('#source', 'var n\nn = 5 $\n');
      await page.waitForFunction(() => document.querySelector('#diagnostics li.error')?.textContent.startsWith('2:7'));
      const mark = page.locator('#overlay mark.error');
      expect((await mark.getAttribute('data-line')) === '2' && (await mark.getAttribute('data-column')) === '7', 'mark misplaced');
      expect((await page.locator('#gutter span.bad').textContent()) === '2', 'gutter does not mark line 2');
      await page.screenshot({path: path.join(shots, 'error.png')});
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
        await page.selectOption('#example', example);
        if (machine === 'inlined') await page.selectOption('#machine', 'inlined');
        await page.click('#run');
        await page.waitForSelector('#program li');
        await page.click('#step');
        expect((await page.locator('#program li.current').count()) === 1, 'no current instruction');
        await page.click('#to-end');
        await verify();
        expect(/halted/.test(await page.locator('#step-info').textContent()), 'did not halt');
        await page.screenshot({path: path.join(shots, `${machine}.png`), fullPage: true});
      });
    }

    await check('a long run stops at the trace cap and continues', async () => {
      await page.selectOption('#machine', 'stack/source');
      await page.fill('#source', 'var n\nn = 100000\nwhile < 0 n\n  n = - n 1\n');
      await page.click('#run');
      await page.waitForSelector('#continue:not([hidden])');
      await page.click('#continue');
      await page.waitForFunction(() => /step 10000 of 20000/.test(document.querySelector('#step-info').textContent));
    });

    await check('the engines are timed', async () => {
      await page.click('#time-it');
      await page.waitForSelector('#timing .bar.fast');
    });

    await check('the page raised no script error', async () => {
      expect(errors.length === 0, errors.join('; '));
    });

    await page.selectOption('#example', 'nested_loops.vml');
    await page.click('#run');
    for (let i = 0; i < 9; ++i) await page.click('#step');
    await page.click('#time-it');
    await page.waitForSelector('#timing .bar.fast');
    await page.screenshot({path: path.join(shots, 'playground.png'), fullPage: true});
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
