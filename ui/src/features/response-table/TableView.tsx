// The response table as the response pane's Table view: a fresh table whenever the pane says
// the response changed.
import type { TableViewProps } from '../response-viewer';
import { ResponseTable } from './ResponseTable';

export function TableView({ value, identity, onAddTest, onAddExtraction }: TableViewProps) {
  return <ResponseTable key={identity} data={value} onAddTest={onAddTest} onAddExtraction={onAddExtraction} />;
}
