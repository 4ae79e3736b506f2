import { fileNameBase } from '../../model/model';

/** The file name offered for a collection's page: "Orders API (version 2)" gives "Orders-API-version-2-docs.html". */
export function docsFileName(collectionName: string): string {
  return `${fileNameBase(collectionName, 'api')}-docs.html`;
}
