// What the collection-folder tests share: a request file as the store writes one, a stored
// workspace that holds only folder-backed collections, and an edit saved as a person makes it.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';

/** The TOML text of a GET request with no body and inherited auth. */
export const requestFile = (id, name, url) =>
  `id = "${id}"\nname = "${name}"\nmethod = "GET"\nurl = "${url}"\n\n[body]\ntype = "none"\n\n[auth]\ntype = "inherit"\n`;

/** A stored workspace whose collections are the given folders: [{id, name, path}]. */
export const folderWorkspace = (folders) => ({
  version: 1,
  collections: folders.map((f) => ({ ...f, requests: [] })),
  history: [],
  environments: [],
  activeEnvironmentId: null,
  options: { timeoutMs: 30000, followRedirects: true, verifyTls: true, trace: true },
});

/** Opens the stored request NAME, adds SUFFIX to its URL and saves the tab (Ctrl+S). */
export async function editAndSaveRequest(driver, { row, until }, name, suffix) {
  await (await row(name)).click();
  await until(async () => (await driver.findElements(By.css('.tree-row.request-row.active'))).length === 1, `${name} did not open`);
  const url = await driver.findElement(By.css('input[aria-label="URL"]'));
  await url.click();
  await url.sendKeys(Key.END, suffix);
  await driver.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
  await until(async () => (await driver.findElements(By.css('.tab.active.dirty'))).length === 0, `${name} stayed unsaved`);
}

/** Holds FOLDER's lock the way a stuck process does, until the function it gives is called: a
 *  save meets it for its bound and keeps the edit in the journal. UNTIL: pageTools' until. */
export async function stuckOn(folder, until) {
  const stuck = spawn('flock', [folder, 'sleep', '600'], { stdio: 'ignore', detached: true });
  await until(async () => spawnSync('flock', ['-n', folder, 'true']).status !== 0, 'the lock was not taken');
  return async () => {
    process.kill(-stuck.pid, 'SIGKILL'); // flock and its sleep, which holds the lock too
    await until(async () => spawnSync('flock', ['-n', folder, 'true']).status === 0, 'the lock stayed');
  };
}

/** What the data folder DATA_DIR keeps of the workspace, as paths: "workspace.json" and, beside
 *  it, the requests of the folder-backed collections ("folder-copies", with its "changes"). */
export const keptFiles = (dataDir) => {
  const copies = path.join(dataDir, 'folder-copies');
  const files = [path.join(dataDir, 'workspace.json')];
  for (const dir of [copies, path.join(copies, 'changes')]) {
    if (fs.existsSync(dir)) files.push(...fs.readdirSync(dir).filter((f) => f.endsWith('.json')).map((f) => path.join(dir, f)));
  }
  return files.filter((f) => fs.existsSync(f));
};

/** A tmpfs of SIZE (e.g. "1m") mounted on DIR (made if missing), as a small disk a test fills:
 *  { fill, free, unmount }, or { refused } with why it could not be mounted (not root, no
 *  CAP_SYS_ADMIN). fill() writes a filler beside what DIR holds until the disk is full; free()
 *  removes it; unmount() lets go of the mount, lazily when something still holds it open. */
export function smallDisk(dir, size) {
  fs.mkdirSync(dir, { recursive: true });
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0700`, 'tmpfs', dir], { encoding: 'utf8' });
  if (mounted.status !== 0) return { refused: `mount -t tmpfs on ${dir} failed: ${(mounted.stderr || mounted.error?.message || '').trim()}` };
  const filler = path.join(dir, 'filler');
  return {
    fill() {
      const fd = fs.openSync(filler, 'w');
      const chunk = Buffer.alloc(64 * 1024, 1);
      try {
        for (;;) fs.writeSync(fd, chunk);
      } catch (e) {
        if (e.code !== 'ENOSPC') throw e;
      } finally {
        fs.closeSync(fd);
      }
    },
    free: () => fs.rmSync(filler, { force: true }),
    unmount() {
      if (spawnSync('umount', [dir]).status !== 0) spawnSync('umount', ['-l', dir]);
    },
  };
}
