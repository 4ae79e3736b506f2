// What other features may use of the response table.
export { ResponseTable, type ResponseTableProps } from './ResponseTable';
export { TableView } from './TableView';
export { childPath, valueAtPath } from './paths';
