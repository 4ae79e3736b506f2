/** The file name offered for a collection's page: "Orders API (version 2)" gives "Orders-API-version-2-docs.html". */
export function docsFileName(collectionName: string): string {
  const base = collectionName.replace(/[^A-Za-z0-9_.-]+/g, '-').replace(/^-+|-+$/g, '');
  return `${base === '' ? 'api' : base}-docs.html`;
}
