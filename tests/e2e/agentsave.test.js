// An agent's save beside the user's in the real program: an agent (the official MCP SDK client,
// access "write", so nothing waits for a dialog) saves a request of a collection while the user
// presses Ctrl+S on another one of it, or on the same one, agent first and user first, for a
// collection kept in the workspace file and for a collection folder. Nothing either side saved is
// lost, and no tab shows as saved what the disk does not hold. An agent's save of a request whose
// tab holds a draft offers the choice ("changed ... while you were editing it") and loses neither.
// The user's edit of a variable in "Manage environments" and an agent's of another one of that
// environment are both kept (and both values of one variable they both changed, the user told);
// an agent's new request into a folder the user is deleting is kept; a rename an agent's save
// crossed stays, with the agent's edit; an agent's send is in the
// history after a kill -9 right after its answer.
// Runs only when MOLVEK_E2E_APP names the binary.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { By, Key } from 'selenium-webdriver';
import { requestFile, stuckOn } from './folders.js';
import { needsApp, programHome, readToml } from './support.js';
import { alive, attachSession, reservedPort, pageTools, webProcessOf } from './webdriver.js';

const sdk = createRequire(path.join(process.env.MOLVEK_SOURCE_DIR ?? '.', 'tests/peers/mcp/package.json'));
const TOKEN = 'a'.repeat(64);
const BASE = 'http://127.0.0.1:9';

describe("an agent's save beside the user's", needsApp, () => {
  const app = programHome('agentsave', { dialogs: true, env: (home) => ({ XDG_RUNTIME_DIR: path.join(home, 'run') }) });
  let driver;
  let client;
  const { until, row, text } = pageTools(() => driver);
  const folder = path.join(app.home, 'orders');

  // Two collections of three requests each: "Notes" in the workspace file, "Orders" in a folder.
  // Each with a folder of one request ("Notes drafts", "Orders drafts") for the user to delete.
  const kinds = [
    { kind: 'a collection kept in the workspace file', collection: 'Notes', prefix: 'n' },
    { kind: 'a collection folder', collection: 'Orders', prefix: 'o' },
  ];
  /** The agent's request named NAME as the disk holds it: {url, folder: its folder's name or null}. */
  const storedByName = (collection, name) => {
    if (collection === 'Orders') {
      const files = readToml(folder);
      const at = Object.keys(files).find((f) => files[f].name === name);
      if (!at) return null;
      const dir = path.dirname(at);
      return { url: files[at].url, folder: dir === '.' ? null : files[path.join(dir, 'folder.toml')]?.name ?? '?' };
    }
    const notes = app.stored()?.collections?.find((c) => c.id === 'col-notes');
    const r = notes?.requests?.find((x) => x.name === name);
    if (!r) return null;
    return { url: r.url, folder: r.folderId ? notes.folders.find((f) => f.id === r.folderId)?.name ?? '?' : null };
  };
  const ids = (prefix) => [1, 2, 3, 4, 5, 6, 7, 8].map((i) => `${prefix}${i}`);
  const nameOf = (id) => `Request ${id}`;
  /** The request ID as the disk holds it: {name, url}. */
  const onDisk = (id) => {
    if (id.startsWith('o')) {
      const file = readToml(folder)[`${id}.toml`];
      return file ? { name: file.name, url: file.url } : null;
    }
    const notes = app.stored()?.collections?.find((c) => c.id === 'col-notes');
    const r = notes?.requests?.find((x) => x.id === id);
    return r ? { name: r.name, url: r.url } : null;
  };
  const urlField = () => driver.findElement(By.css('input[aria-label="URL"]'));
  const activeTab = () => driver.executeScript('const t = document.querySelector(".tab.active"); return t && { dirty: t.classList.contains("dirty") };');
  const banner = async () => (await driver.findElements(By.css('.disk-banner'))).length > 0;
  const shown = (css) => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText)`, css);
  // An information notice goes after 4 s, sooner on a strip of three: from the call on, every one
  // shown is kept, and noticed(TEXT) waits for one that holds TEXT.
  const watchNotices = () => driver.executeScript(`window.__notices = [];
    const seen = () => { for (const n of document.querySelectorAll('.folder-notice')) if (!window.__notices.includes(n.innerText)) window.__notices.push(n.innerText); };
    new MutationObserver(seen).observe(document.body, { childList: true, subtree: true, characterData: true });`);
  const noticed = (text, what) => until(async () => (await driver.executeScript('return window.__notices')).some((t) => t.includes(text)), what);

  /** Opens the stored request ID and types SUFFIX at the end of its URL, without saving. */
  const draft = async (id, suffix) => {
    await (await row(nameOf(id))).click();
    await until(async () => (await urlField().getAttribute('value')) === `${BASE}/${id}`, `${id} did not open`);
    const url = await urlField();
    await url.click();
    await url.sendKeys(Key.END, suffix);
    await until(async () => (await urlField().getAttribute('value')) === `${BASE}/${id}${suffix}`, `${id} did not take the typing`);
  };
  const ctrlS = () => driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  /** The agent's save_request, started; the call's answer comes back inside an object. */
  const agentSaves = (collection, args) => ({ call: client.callTool({ name: 'save_request', arguments: { collection, ...args } }) });
  const saved = async ({ call }) => {
    const r = await call;
    assert.notEqual(r.isError, true, r.content[0].text);
  };

  let second = null;
  let port;
  after(async () => {
    await client?.close().catch(() => {});
    await second?.stop();
  });

  before(async () => {
    port = await reservedPort();
    fs.mkdirSync(app.env.XDG_RUNTIME_DIR, { mode: 0o700 });
    const data = path.join(app.env.XDG_DATA_HOME, 'com.tarnwell.molvek');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'mcp.json'), JSON.stringify({ enabled: true, port, token: TOKEN, access: 'write', revealSecrets: false }), { mode: 0o600 });
    fs.mkdirSync(path.join(folder, 'drafts'), { recursive: true });
    fs.writeFileSync(path.join(folder, 'collection.toml'), `id = "col-orders"\nname = "Orders"\norder = [${[...ids('o'), 'o9'].map((id) => `"${id}.toml"`).join(', ')}, "drafts"]\n`);
    for (const id of [...ids('o'), 'o9']) fs.writeFileSync(path.join(folder, `${id}.toml`), requestFile(id, nameOf(id), `${BASE}/${id}`));
    fs.writeFileSync(path.join(folder, 'drafts', 'folder.toml'), 'id = "f-o-drafts"\nname = "Orders drafts"\norder = ["od1.toml"]\n');
    fs.writeFileSync(path.join(folder, 'drafts', 'od1.toml'), requestFile('od1', 'Draft od1', `${BASE}/od1`));
    const request = (id) => ({ id, name: nameOf(id), method: 'GET', url: `${BASE}/${id}`, headers: [], params: [], body: { type: 'none' }, auth: { type: 'inherit' } });
    ({ driver } = await app.start({
      collections: [
        { id: 'col-notes', name: 'Notes', folders: [{ id: 'f-n-drafts', name: 'Notes drafts' }], requests: [...ids('n').map(request), { ...request('nd1'), name: 'Draft nd1', folderId: 'f-n-drafts' }, { ...request('nr'), name: 'Rename me' }] },
        { id: 'col-orders', name: 'Orders', path: '~/orders' },
      ],
      environments: [{ id: 'env-dev', name: 'Dev', variables: ['a', 'b', 'c'].map((key, i) => ({ key, value: String(i + 1), enabled: true })) }],
    }));
    await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length >= 16, 'the sidebar does not show both collections');
    const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
    const { StreamableHTTPClientTransport } = sdk('@modelcontextprotocol/sdk/client/streamableHttp.js');
    client = new Client({ name: 'e2e-agent', version: '1.0.0' });
    await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`),
      { requestInit: { headers: { Authorization: `Bearer ${TOKEN}` } } }));
  });

  for (const { kind, collection, prefix } of kinds) {
    const [r1, r2, r3, r4, r5, r6, r7] = ids(prefix);

    it(`${kind}: the agent saves one request, the user Ctrl+S another at once; both are kept, agent first and user first`, async () => {
      for (const [first, mine, agents] of [['agent', r1, r2], ['user', r3, r4]]) {
        await draft(mine, '/mine');
        let agent;
        if (first === 'agent') {
          agent = agentSaves(collection, { id: agents, url: `${BASE}/${agents}/agent` });
          await ctrlS();
        } else {
          await ctrlS();
          agent = agentSaves(collection, { id: agents, url: `${BASE}/${agents}/agent` });
        }
        await saved(agent);
        await until(async () => onDisk(mine)?.url === `${BASE}/${mine}/mine` && onDisk(agents)?.url === `${BASE}/${agents}/agent`,
          `${first} first: the disk does not hold both saves: ${JSON.stringify([onDisk(mine), onDisk(agents)])}`);
        await until(async () => !(await activeTab()).dirty, `${first} first: the user's saved tab stays unsaved`);
        assert.equal(await banner(), false, `${first} first: a banner for a request nobody else changed`);
        // The sidebar shows the agent's request as the disk holds it.
        await (await row(nameOf(agents))).click();
        await until(async () => (await urlField().getAttribute('value')) === `${BASE}/${agents}/agent`, `${first} first: the page does not show the agent's save`);
      }
    });

    it(`${kind}: the user and the agent save the same request at once; neither is lost and no tab shows as saved what the disk does not hold`, async () => {
      for (const [first, id] of [['agent', r5], ['user', r6]]) {
        await draft(id, '/mine');
        let agent;
        if (first === 'agent') {
          agent = agentSaves(collection, { id, name: `Agent's ${id}` });
          await ctrlS();
        } else {
          await ctrlS();
          agent = agentSaves(collection, { id, name: `Agent's ${id}` });
        }
        await saved(agent);
        // Either the agent's edit was made on the user's saved request (both on disk, the tab
        // clean) or the two crossed (the agent's on disk, the user's in the tab, unsaved, with the
        // choice): wait for one of them to hold.
        const settled = async () => {
          const disk = onDisk(id);
          const tab = await activeTab();
          const url = await urlField().getAttribute('value');
          if (disk?.name !== `Agent's ${id}` || url !== `${BASE}/${id}/mine`) return null;
          if (!tab.dirty && disk.url === url && !(await banner())) return 'both on disk';
          if (tab.dirty && (await banner())) return 'the user chooses';
          return null;
        };
        await until(async () => (await settled()) !== null,
          `${first} first: ${JSON.stringify(onDisk(id))} on disk, the tab ${JSON.stringify(await activeTab())} with ${await urlField().getAttribute('value')}`);
      }
    });

    it(`${kind}: an agent saves a request whose tab holds a draft: the choice is offered and nothing is lost`, async () => {
      await draft(r7, '/draft');
      await saved(agentSaves(collection, { id: r7, url: `${BASE}/${r7}/agent`, name: `Agent's ${r7}` }));
      await until(async () => onDisk(r7)?.url === `${BASE}/${r7}/agent`, 'the agent\'s save is not on disk');
      await until(banner, 'no banner offers the choice');
      assert.match(await text('.disk-banner'), /while you were editing it/);
      assert.equal(await urlField().getAttribute('value'), `${BASE}/${r7}/draft`, 'the draft was replaced');
      // The name, which the user did not touch, is the agent's in the tab too.
      await until(async () => (await text('.tab.active .tab-title'))?.trim() === `Agent's ${r7}`, 'the tab lost the agent\'s name');
      assert.equal((await activeTab()).dirty, true);
      // Ctrl+S with the banner unanswered asks before it writes over the agent's save; "No" keeps both.
      const asked = app.dialogs.asked().length;
      app.dialogs.answer(false);
      await ctrlS();
      await until(async () => app.dialogs.asked().slice(asked).some((q) => JSON.stringify(q).includes('changed on disk while you were editing it')),
        'Ctrl+S over the banner did not ask');
      assert.equal(onDisk(r7)?.url, `${BASE}/${r7}/agent`, 'Ctrl+S wrote over the agent\'s save');
      assert.equal(await banner(), true, 'the banner went');
      assert.equal(await urlField().getAttribute('value'), `${BASE}/${r7}/draft`, 'the draft went');
      await driver.findElement(By.xpath('//div[contains(@class,"disk-banner")]//button[normalize-space()="Load disk version"]')).click();
      await until(async () => (await urlField().getAttribute('value')) === `${BASE}/${r7}/agent`, 'Load disk version does not show the agent\'s save');
      await until(async () => !(await banner()) && !(await activeTab()).dirty, 'the tab stays unsaved after Load disk version');
    });
  }
  for (const { kind, collection } of kinds) {
    it(`${kind}: an agent's new request into a folder the user is deleting is kept, never "saved" and gone`, async () => {
      const name = `Agent's new in ${collection}`;
      const drafts = `${collection} drafts`;
      app.dialogs.answer(true);
      // The user opens the folder's menu; the agent's save lands meanwhile; the user deletes the
      // folder the menu counted one request in: the agent's request is not the user's to lose.
      await driver.executeScript(`const r = arguments[0].getBoundingClientRect();
        arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 2, clientY: r.top + 2 }));`,
      await (await row(drafts)).findElement(By.css('.row-name')));
      const entry = await until(async () => (await driver.findElements(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Delete folder"]]')))[0], 'the folder has no menu');
      await saved(agentSaves(collection, { name, url: `${BASE}/agent-new`, folder: drafts }));
      await until(async () => storedByName(collection, name)?.folder === drafts, `the agent's save is not on disk: ${JSON.stringify(storedByName(collection, name))}`);
      await watchNotices();
      await entry.click();
      await until(async () => (await driver.findElements(By.xpath(`//span[contains(@class,"row-name") and text()="${drafts}"]`))).length === 0, 'the folder was not deleted');
      await until(async () => storedByName(collection, `Draft ${collection === 'Notes' ? 'nd1' : 'od1'}`) === null, 'the user\'s delete did not reach the disk');
      await until(async () => storedByName(collection, name)?.folder === null,
        `the agent's request is not kept at the collection's root: ${JSON.stringify(storedByName(collection, name))}`);
      await row(name);
      await noticed(`at the top level of “${collection}”`, 'the user is not told where the request went');
    });
  }

  it('the user edits a variable in "Manage environments" while an agent sets another: both are kept; both values of one they both set are kept, and the user is told', async () => {
    await driver.findElement(By.css('button[title="Manage environments"]')).click();
    await until(() => driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running")'), 'the dialog did not settle', 5000);
    const rowsShown = () => driver.executeScript(`return [...document.querySelectorAll('.env-detail .kv-row:not(.trailing)')].map((r) =>
      [r.querySelector('input.kv-key').value, r.querySelector('input.kv-value').value, r.querySelector('input.kv-check').checked])`);
    const both = (rows) => JSON.stringify(rows);
    const rowsStored = () => (app.stored()?.environments?.find((e) => e.id === 'env-dev')?.variables ?? []).map((r) => [r.key, r.value, r.enabled !== false]);
    const type = async (key, value) => {
      const field = await driver.executeScript(`return [...document.querySelectorAll('.env-detail .kv-row')].find((r) => r.querySelector('input.kv-key')?.value === arguments[0])?.querySelector('input.kv-value')`, key);
      await field.click();
      await field.sendKeys(Key.END, Key.chord(Key.SHIFT, Key.HOME), Key.BACK_SPACE);
      await field.sendKeys(value);
      await until(async () => (await rowsShown()).some(([k, v]) => k === key && v === value), `the dialog did not take the typing: ${both(await rowsShown())}`);
    };
    const setVariable = async (key, value) => {
      const r = await client.callTool({ name: 'set_variable', arguments: { environment: 'Dev', key, value } });
      assert.notEqual(r.isError, true, r.content[0].text);
      return r.content[0].text;
    };

    await type('a', 'mine-a');
    await setVariable('b', 'agent-b');
    const expected = [['a', 'mine-a', true], ['b', 'agent-b', true], ['c', '3', true]];
    await until(async () => both(await rowsShown()) === both(expected), `the dialog lost a side: ${both(await rowsShown())}`);
    await until(async () => both(rowsStored()) === both(expected), `the disk lost a side: ${both(rowsStored())}`);

    await type('c', 'mine-c');
    await watchNotices();
    const answer = await setVariable('c', 'agent-c');
    // The agent's edit was made on the value the disk held: the user's unsaved one crossed it
    // (both kept, the agent's in effect), or the page's save came first and the agent set it after.
    const crossed = answer.includes('(was 3)');
    const settled = crossed ? [...expected.slice(0, 2), ['c', 'agent-c', true], ['c', 'mine-c', false]] : [...expected.slice(0, 2), ['c', 'agent-c', true]];
    await until(async () => both(await rowsShown()) === both(settled), `the dialog: ${both(await rowsShown())} (${answer})`);
    await until(async () => both(rowsStored()) === both(settled), `the disk: ${both(rowsStored())} (${answer})`);
    if (crossed) await noticed('while you were changing it', 'the user is not told of the crossing');
    await driver.findElement(By.css('.modal-header button[aria-label="Close"]')).click();
  });

  it("the agents' saves are on disk before the page saves them: a page loaded again (its web process killed) shows them", async () => {
    // Both answered before the page's autosave can have run; the web process goes at once.
    await Promise.all([saved(agentSaves('Notes', { id: 'n8', url: `${BASE}/n8/agent` })), saved(agentSaves('Orders', { id: 'o8', url: `${BASE}/o8/agent` }))]);
    const session = app.session;
    process.kill(webProcessOf(session.pid()), 'SIGKILL');
    await until(async () => fs.readFileSync(session.log, 'utf8').includes('ended (crashed); reloading its page'),
      'the program did not notice the end of its web process');
    second = await attachSession(session, { besides: [port] });
    driver = second.driver;
    await until(async () => (await driver.findElements(By.css('.reload-banner'))).length > 0, 'the page did not come back', 60000);
    for (const id of ['n8', 'o8']) {
      await (await row(nameOf(id))).click();
      await until(async () => (await urlField().getAttribute('value')) === `${BASE}/${id}/agent`, `the page loaded again lacks the agent's save of ${id}`);
    }
  });

  it("a rename in the sidebar crossed by an agent's save of the same request keeps the new name, and the agent's edit", async () => {
    // A save of the page waits for the lock of "Orders", which another process holds: the
    // rename's save waits behind it, and the agent's edit is made on the version before it.
    const release = await stuckOn(folder, until);
    let agent;
    try {
      await draft('o9', '/held');
      await ctrlS();
      await driver.executeScript(`const r = arguments[0].getBoundingClientRect();
        arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 2, clientY: r.top + 2 }));`,
      await (await row('Rename me')).findElement(By.css('.row-name')));
      await (await until(async () => (await driver.findElements(By.xpath('//div[contains(@class,"tree-menu")]//button[span[text()="Rename"]]')))[0], 'no Rename in the menu')).click();
      const input = await until(async () => (await driver.findElements(By.css('input.inline-edit')))[0], 'no name field');
      await input.sendKeys(Key.END, ...Array.from('Rename me', () => Key.BACK_SPACE), 'Renamed by me');
      await until(async () => (await input.getAttribute('value')) === 'Renamed by me', `the name field holds ${await input.getAttribute('value')}`);
      await input.sendKeys(Key.ENTER);
      await until(() => row('Renamed by me'), 'the rename is not shown');
      agent = agentSaves('Notes', { id: 'nr', url: `${BASE}/nr/agent` });
      // The agent's edit is made (its write waits for the save under way) before the lock goes.
      await until(async () => {
        const read = await client.callTool({ name: 'get_request', arguments: { collection: 'Notes', request: 'nr' } });
        return JSON.parse(read.content[0].text).request.url === `${BASE}/nr/agent`;
      }, 'the agent\'s edit was not made');
    } finally {
      await release();
    }
    await saved(agent);
    const stored = () => {
      const r = app.stored()?.collections?.find((c) => c.id === 'col-notes')?.requests?.find((x) => x.id === 'nr');
      return r ? { name: r.name, url: r.url } : null;
    };
    await until(async () => JSON.stringify(stored()) === JSON.stringify({ name: 'Renamed by me', url: `${BASE}/nr/agent` }),
      `the disk does not hold both: ${JSON.stringify(stored())}`);
    await (await until(() => row('Renamed by me'), 'the sidebar took the rename back')).click();
    await until(async () => (await urlField().getAttribute('value')) === `${BASE}/nr/agent`, 'the page does not show the agent\'s edit');
    assert.equal((await activeTab()).dirty, false, 'the renamed request opens unsaved');
    assert.equal(await banner(), false, 'a banner for a rename the agent\'s edit was laid onto');
  });

  it("an agent's send is in the history after the program is killed right after the answer", async () => {
    const peer = await app.serve((req, res) => res.end('sent'));
    const url = `${peer.base}/sent-by-agent`;
    const r = await client.callTool({ name: 'send_request', arguments: { method: 'GET', url } });
    assert.notEqual(r.isError, true, r.content[0].text);
    const pid = app.session.pid();
    process.kill(pid, 'SIGKILL');
    await until(async () => !alive(pid), 'the program did not die');
    await client.close().catch(() => {});
    client = null;
    await second?.stop();
    second = null;
    ({ driver } = await app.launch());
    await until(async () => (await driver.findElements(By.css('.tree-row .row-name'))).length > 0, 'no tree after the restart', 60000);
    await until(() => row('Renamed by me'), 'the rename is gone after the kill');  // the rename the agent's edit crossed
    await driver.findElement(By.xpath('//button[@role="tab"][contains(.,"History")]')).click();
    await until(async () => (await driver.findElements(By.css(`.history-row .row-name[title="${url}"]`))).length === 1,
      `the history lacks the agent's send: ${JSON.stringify(await shown('.history-row .row-name'))}`);
  });
});
