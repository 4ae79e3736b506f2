// What other features may use of the response table. The table is drawn only when a response
// is shown as one: a chunk of its own, loaded the first time.
import { lazyComponent } from '../../ui-kit/lazy';
import type { TableViewProps } from '../response-viewer';

export const TableView = lazyComponent<TableViewProps>(() => import('./TableView').then((m) => m.TableView));
