// What the collection-folder tests share: a request file as the store writes one, and a stored
// workspace that holds only folder-backed collections.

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
