// What the collection-folder tests share: a request file as the store writes one, a stored
// workspace that holds only folder-backed collections, and an edit saved as a person makes it.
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
