// What other features may use of the response table.
export { ResponseTable, type ResponseTableProps } from './ResponseTable';
export { childPath, valueAtPath } from './paths';
